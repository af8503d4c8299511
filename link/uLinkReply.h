#pragma once
// TzLinkReply: what became of one request the link queued. The caller keeps the reply it was
// given; finished() comes once, on the link's thread, when the request has ended one way or
// another, and the reply then holds the outcome and the values the answer carried. A request the
// link refused is finished at once (its finished() still comes, from the event loop, so a caller
// that connects after the call hears it).
//
// The link holds a reference until finished() has been emitted; a caller that does not keep the
// reply simply does not hear of it. Do not capture the reply's own shared pointer in a connection
// to its signal (the connection lives in the reply): use the raw pointer, valid while it emits.

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

// How a request ended.
enum class TzReplyOutcome {
    Pending,         // still queued or on the line
    Answered,        // a good answer came
    ModbusException, // the module answered with a Modbus exception (ExceptionCode says which)
    NoAnswer,        // no answer of its own came in time, also after the tries
    DamagedAnswer,   // an answer came, but damaged (bad CRC) or not one the request allows
    ConnectionEnded, // the connection ended (disconnected, the line lost) before the answer
    Refused,         // never sent: not connected, unknown register, a bad request, or the very
                     // same frame already waiting in the queue
};

// Where a request joins the engine's queue.
enum class TzPriority {
    Tag,    // as the tag's own settings say: a forced tag at its place near the head, others last
    Forced, // at the tag's place near the head, as for a forced tag
    Head,   // right behind the request on the line (at the tag's place, at least the first)
};

class TzLinkReply : public QObject
{
    Q_OBJECT

public:
    bool IsFinished() const { return fOutcome != TzReplyOutcome::Pending; }
    TzReplyOutcome Outcome() const { return fOutcome; }
    bool Answered() const { return fOutcome == TzReplyOutcome::Answered; }
    // The exception code of a ModbusException outcome; 0 otherwise.
    int ExceptionCode() const { return fException; }
    // The engine's request number; 0 for a refused request.
    uint32_t Request() const { return fRequest; }
    // The template identifier of a tag's request; 0 for a raw request.
    int ID() const { return fID; }
    // A tag's value: the one read, or the one a write carried (set when the write was queued).
    double Value() const { return fValue; }
    // A raw request's values (see TzRawAnswer), and for every request the answer's frame.
    const std::vector<uint16_t> &Values() const { return fValues; }
    const QByteArray &Answer() const { return fAnswer; }
    // The engine's outcome code (0, ErrNoAnswer, ErrAnswerCRC, ErrPortFailure, ...).
    uint32_t ErrCode() const { return fErrCode; }
    // A short Russian text for the outcome, for messages.
    QString OutcomeText() const;

signals:
    void finished();

private:
    friend class TzQuadrelLink;
    TzReplyOutcome fOutcome = TzReplyOutcome::Pending;
    int fException = 0;
    uint32_t fRequest = 0;
    int fID = 0;
    double fValue = 0;
    std::vector<uint16_t> fValues;
    QByteArray fAnswer;
    uint32_t fErrCode = 0;
};

using TzLinkReplyPtr = std::shared_ptr<TzLinkReply>;
