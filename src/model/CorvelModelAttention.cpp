#include "model/CorvelModel.h"

#include <QtCore/QCryptographicHash>

namespace corvel {

Uuid CorvelModel::liveAttentionID(const QString &kind, const std::optional<QString> &sessionID, const QString &wireID)
{
    const QString text = QStringLiteral("corvel-attention|") + kind + QLatin1Char('|') + sessionID.value_or(QString())
        + QLatin1Char('|') + wireID;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // The first sixteen bytes as they are: no version or variant bits.
    return Uuid::fromQUuid(QUuid::fromRfc4122(digest.left(16)));
}

} // namespace corvel
