#include "model/VudavUserMessage.h"

#include "core/util/Errors.h"

namespace corvel::VudavUserMessage {

QString describe(const std::exception &error)
{
    QString text;
    if (const auto *e = dynamic_cast<const Error *>(&error))
        text = e->description();
    else
        text = QString::fromUtf8(error.what());
    text = text.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Something went wrong.");
    return text;
}

QString describe(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
    }
    return QStringLiteral("Something went wrong.");
}

QString withoutFinalFullStop(const QString &sentence)
{
    if (sentence.endsWith(QLatin1Char('.')))
        return sentence.chopped(1);
    return sentence;
}

} // namespace corvel::VudavUserMessage
