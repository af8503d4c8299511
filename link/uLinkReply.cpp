#include "link/uLinkReply.h"

QString TzLinkReply::OutcomeText() const
{
    switch (fOutcome) {
    case TzReplyOutcome::Pending: return QStringLiteral("запрос ещё не завершён");
    case TzReplyOutcome::Answered: return QStringLiteral("ответ получен");
    case TzReplyOutcome::ModbusException: return QStringLiteral("исключение Modbus %1").arg(fException);
    case TzReplyOutcome::NoAnswer: return QStringLiteral("нет ответа");
    case TzReplyOutcome::DamagedAnswer: return QStringLiteral("ответ повреждён");
    case TzReplyOutcome::ConnectionEnded: return QStringLiteral("соединение закрыто");
    case TzReplyOutcome::Refused: return QStringLiteral("запрос не отправлен");
    }
    return {};
}
