/*
 * Expands the field table into the setters and the names that fieldName() looks up.
 */
#include "model/CorvelModel.h"

#include <utility>

namespace corvel {

CORVEL_MODEL_FIELDS(CORVEL_FIELD_SETTER)

const char *CorvelModel::fieldName(Field field)
{
    static constexpr const char *names[] = { CORVEL_MODEL_FIELDS(CORVEL_FIELD_NAME) };
    const int index = int(field);
    // FieldCount itself is refused, as it has no name.
    if (index < 0 || index >= int(Field::FieldCount))
        return "";
    return names[index];
}

} // namespace corvel
