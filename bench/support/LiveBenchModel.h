#pragma once

// What the benchmarks of live turns share: secrets that are readable at once,
// and the fake agent host as the model's agent CLI. Header-only, for the
// benchmarks that link the model.

#include "BenchSupport.h"

#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace corvel::bench {

inline const QList<NamedSecret> benchSecrets{ { QStringLiteral("db"), QStringLiteral("hunter2-db-password") },
                                              { QStringLiteral("api"), QStringLiteral("sk-live-0123456789") } };

// The bench's secrets as the redaction source gives them and holds them, so
// every event is applied at once.
class ReadySecrets final : public SecretRedactionSource
{
public:
    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        co_return SecretRedactionSnapshot{ benchSecrets, 0 };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        return SecretReference::redacted(text, benchSecrets);
    }
    std::optional<SecretRedactionSnapshot> heldSnapshotWithEpoch() const override
    {
        return SecretRedactionSnapshot{ benchSecrets, 0 };
    }
};

// Makes the fake host, playing `scenario`, the agent CLI that the model
// with these preferences starts; it lives in folder/bin.
inline void useFakeHost(PreferenceStore &prefs, const QString &folder, const QByteArray &scenario)
{
    const QString bin = folder + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile::link(fakeMuseExecutable(), bin + QStringLiteral("/muse"));
    files::writeAtomically(bin + QStringLiteral("/muse.scenario"), scenario);
    prefs.setString(QStringLiteral("corvel.museExecutable"), bin + QStringLiteral("/muse"));
}

} // namespace corvel::bench
