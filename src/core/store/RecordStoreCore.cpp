#include "core/store/RecordStoreCore.h"

namespace corvel {

void refuseNewerFileOnDisk(const QString &path, qint64 supported)
{
    QByteArray bytes;
    try {
        bytes = files::readFile(path);
    } catch (const PosixError &) {
        return;
    }
    try {
        const Json doc = json::parse(bytes);
        if (doc.is_object()) {
            auto it = doc.find("schemaVersion");
            if (it != doc.end() && it->is_number_integer() && it->get<qint64>() > supported)
                throw NewerSchemaError(it->get<qint64>());
        }
    } catch (const DecodingError &) {
    }
}

} // namespace corvel
