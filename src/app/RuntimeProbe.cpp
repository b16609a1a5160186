#include "app/RuntimeProbe.h"

#include "agent/RuntimeService.h"
#include "core/util/Errors.h"
#include "core/util/Text.h"

#include <QCoro/QCoroFuture>

#include <cstdio>
#include <exception>

namespace corvel {

namespace {

void printToStdout(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// What the host says goes on the line it belongs to: a break inside it would
// start a line without the prefix that whoever reads the output looks for.
QString describe(std::exception_ptr error)
{
    return text::onOneLine(errorText(error).value_or(QStringLiteral("unknown error")));
}

} // namespace

QCoro::Task<int> RuntimeProbe::run(Options options)
{
    const auto print = options.print ? options.print : std::function<void(const QString &)>(printToStdout);

    const std::optional<QString> executable = RuntimeService::resolveExecutable();
    print(QStringLiteral("PROBE exe=") + executable.value_or(QStringLiteral("(not found)")));
    if (!executable)
        co_return 1;

    RuntimeService service;
    if (options.requestTimeoutSeconds)
        service.setRequestTimeout(*options.requestTimeoutSeconds);

    std::exception_ptr failure;
    try {
        const ModelList list = co_await service.connect();
        QStringList ids;
        for (const ModelEntry &entry : list.models)
            ids.append(text::onOneLine(entry.modelId));
        print(QStringLiteral("PROBE connected models=") + ids.join(QLatin1Char(',')));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        print(QStringLiteral("PROBE ERROR: ") + describe(failure));

    co_await service.disconnect();
    co_return failure ? 1 : 0;
}

} // namespace corvel
