#include "model/RecordListModel.h"

namespace corvel {

int RecordListModelBase::roleOf(const QByteArray &name) const
{
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}

} // namespace corvel
