/*
 * Converts actions to and from JSON, describes them and compares them, all through one table built
 * at compile time. caseTable has an entry for each alternative of the variant, in the variant's
 * order, so index() finds the entry directly; the entry lists the fields of its case, and each
 * field leads to the functions for its type. Objects travel as void pointers, so an entry may only
 * be used on an object of its own case. A new case brings its own caseName and fields(), while a
 * new field type may also need overloads of fieldEqual and qualified.
 */
#include "core/command/AppAction.h"

#include "core/util/Text.h"

#include <array>
#include <span>
#include <utility>

namespace corvel {

namespace {

QString fromView(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The catalogue has some eighty cases but fields of only a handful of types.
// Reading, writing, describing and comparing are therefore written once per
// field type and reached through a table: code per case and field, folded
// out of the field tuples, made this one file cost more to compile than any
// other source of the project.

// --- equality of one field ---------------------------------------------------

template<typename T>
bool fieldEqual(const T &a, const T &b)
{
    // The fallback for types whose own == is enough. The plain overloads below win over it for
    // texts, and they have to stand above FieldTypeOf, whose calls would not find them if they
    // were declared later.
    return a == b;
}

// Lists and optionals below use canonicallyEqual per text too, so a text compares alike wherever
// it stands in a field.
bool fieldEqual(const QString &a, const QString &b)
{
    return text::canonicallyEqual(a, b);
}

bool fieldEqual(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!text::canonicallyEqual(a[i], b[i]))
            return false;
    return true;
}

bool fieldEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Presence agrees by now, so an empty a means both are empty. An absent text and an empty one
    // are different.
    return !a || text::canonicallyEqual(*a, *b);
}

// --- qualified rendering of one field ----------------------------------------

// Texts quoted with their escapes and enumerations named with their type, so
// that a status line tells "a" from a, and one field's end from the next.
QString qualified(std::string_view, const QString &s)
{
    // The text a"b comes out as "a\"b". Escaping the backslash as well keeps a backslash followed
    // by n apart from a real line break.
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    return out + QLatin1Char('"');
}
QString qualified(std::string_view label, const Uuid &u)
{
    // Project ids are a record of their own, shown with their one field.
    if (label == "projectID")
        return QStringLiteral("CorvelCore.ProjectID(uuid: ") + u.text() + QLatin1Char(')');
    return u.text();
}
QString qualified(std::string_view, bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString qualified(std::string_view label, const QStringList &list)
{
    QStringList parts;
    for (const QString &s : list)
        parts.append(qualified(label, s));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The type name an enumeration's values are qualified with.
template<typename E>
constexpr std::string_view enumTypeName = {};
// The empty general value is what the static_assert below tests, so an enumeration without a line
// here fails to compile once a field uses it.
template<>
constexpr std::string_view enumTypeName<ObjectiveState> = "ObjectiveState";
template<>
constexpr std::string_view enumTypeName<TrustDecision> = "TrustDecision";
template<>
constexpr std::string_view enumTypeName<TeamTaskStatus> = "TeamTaskStatus";
template<>
constexpr std::string_view enumTypeName<SkillTrust> = "SkillTrust";

template<typename E>
    requires std::is_enum_v<E>
QString qualified(std::string_view, E value)
{
    static_assert(!enumTypeName<E>.empty(), "a field of a new enumeration needs its type name above");
    // The value's name is taken from its JSON form, so the enumeration has to serialise as a
    // string; get would throw on a number.
    return QStringLiteral("CorvelCore.") + fromView(enumTypeName<E>) + QLatin1Char('.')
           + QString::fromStdString(Json(value).get<std::string>());
}

// --- one field type ----------------------------------------------------------

// Reading is split: the table's caller finds the key and handles absence and
// null, which differ between plain and optional fields; `read` converts a
// value that is there.
struct FieldType
{
    bool optional;
    // The void pointers must point to exactly the type this entry was made for, as the functions
    // cast without a check. fieldAt supplies such pointers.
    void (*read)(void *field, const Json &value);
    void (*write)(Json &payload, std::string_view label, const void *field);
    // Absent optionals included, as nil.
    QString (*qualified)(std::string_view label, const void *field);
    bool (*equal)(const void *a, const void *b);
};

template<typename T>
struct FieldTypeOf
{
    static void read(void *field, const Json &value) { *static_cast<T *>(field) = value.template get<T>(); }
    static void write(Json &payload, std::string_view label, const void *field)
    {
        payload[std::string(label)] = *static_cast<const T *>(field);
    }
    static QString qualified(std::string_view label, const void *field)
    {
        // The namespace is spelled out because this member hides the free functions of the same
        // name. A name written so is looked up where the template stands, so each overload has to
        // be declared above it.
        return corvel::qualified(label, *static_cast<const T *>(field));
    }
    static bool equal(const void *a, const void *b)
    {
        return fieldEqual(*static_cast<const T *>(a), *static_cast<const T *>(b));
    }
    static constexpr FieldType type{ false, &read, &write, &qualified, &equal };
};

template<typename T>
struct FieldTypeOf<std::optional<T>>
{
    using Field = std::optional<T>;
    // Converts to T and not to the optional, because readFields calls this only for a value that
    // is present and not null.
    static void read(void *field, const Json &value) { *static_cast<Field *>(field) = value.template get<T>(); }
    static void write(Json &payload, std::string_view label, const void *field)
    {
        json::putOptional(payload, label, *static_cast<const Field *>(field));
    }
    static QString qualified(std::string_view label, const void *field)
    {
        const Field &value = *static_cast<const Field *>(field);
        // A text field shows as Optional("a") or nil; a text that reads nil is quoted and so stays
        // distinct.
        return value ? QStringLiteral("Optional(") + corvel::qualified(label, *value) + QLatin1Char(')') : QStringLiteral("nil");
    }
    static bool equal(const void *a, const void *b)
    {
        return fieldEqual(*static_cast<const Field *>(a), *static_cast<const Field *>(b));
    }
    static constexpr FieldType type{ true, &read, &write, &qualified, &equal };
};

// --- the catalogue as a table ------------------------------------------------

struct FieldEntry
{
    // Serves both as the key in the payload and as the name in the description, so renaming it
    // changes the JSON form.
    std::string_view label;
    const FieldType *type;
    // The field inside an object of its case.
    void *(*at)(void *object);
};

template<typename Case, size_t I>
void *fieldAt(void *object)
{
    // object has to be a Case, since the cast is unchecked; the pointer to member then picks out
    // field I.
    return &(static_cast<Case *>(object)->*(std::get<I>(Case::fields()).member));
}

template<typename Case, size_t... I>
constexpr auto makeFieldEntries(std::index_sequence<I...>)
{
    // The type is deduced from the member itself, stripped of reference and const, so an optional
    // member gets the optional FieldTypeOf without being marked in fields().
    return std::array<FieldEntry, sizeof...(I)>{ FieldEntry{
            std::get<I>(Case::fields()).label,
            &FieldTypeOf<std::remove_cvref_t<decltype(std::declval<Case &>().*(std::get<I>(Case::fields()).member))>>::type,
            &fieldAt<Case, I> }... };
}

// Has static storage, which the spans in caseTable need because they only refer to it.
template<typename Case>
constexpr auto fieldEntries =
        makeFieldEntries<Case>(std::make_index_sequence<std::tuple_size_v<decltype(Case::fields())>>());

void readFields(void *object, std::string_view caseName, std::span<const FieldEntry> fields, const Json &payload)
{
    if (!payload.is_object())
        throw DecodingError(fromView(caseName) + QStringLiteral(": expected an object"));
    // Fields are read in catalogue order, so the first bad one is reported.
    for (const FieldEntry &f : fields) {
        const QString where = fromView(caseName) + QLatin1Char('.') + fromView(f.label);
        // Lookup goes from field to key, so keys in the payload that match no field are ignored.
        auto it = payload.find(f.label);
        if (f.type->optional) {
            if (it == payload.end() || it->is_null())
                continue;
        } else {
            if (it == payload.end())
                throw DecodingError(where + QStringLiteral(": missing key \"") + fromView(f.label) + QLatin1Char('"'));
            if (it->is_null())
                throw DecodingError(where + QStringLiteral(": expected a value, found null"));
        }
        try {
            f.type->read(f.at(object), *it);
        } catch (const DecodingError &e) {
            // Both handlers put the case and field in front of the cause and leave by
            // DecodingError, so callers have no JSON library exception from a field to handle.
            throw DecodingError(where + QStringLiteral(": ") + e.description());
        } catch (const nlohmann::json::exception &e) {
            throw DecodingError(where + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
}

struct CaseEntry
{
    std::string_view name;
    AppAction (*decode)(const Json &);
    std::span<const FieldEntry> fields;
};

template<typename Case>
AppAction decodeCase(const Json &payload)
{
    // Value-initialised, so an optional field that readFields skips keeps its default.
    Case value{};
    readFields(&value, Case::caseName, fieldEntries<Case>, payload);
    return AppAction(std::move(value));
}

template<size_t... I>
constexpr auto makeCaseTable(std::index_sequence<I...>)
{
    // Expanded in the order of the variant's alternatives, which every lookup by index() below
    // rests on.
    return std::array<CaseEntry, sizeof...(I)>{ CaseEntry{
            std::variant_alternative_t<I, AppAction::Variant>::caseName,
            &decodeCase<std::variant_alternative_t<I, AppAction::Variant>>,
            fieldEntries<std::variant_alternative_t<I, AppAction::Variant>> }... };
}

constexpr auto caseTable = makeCaseTable(std::make_index_sequence<AppAction::caseCount>());

const CaseEntry *findCase(std::string_view name)
{
    // Takes the first match, so case names must be unique: a second case of the same name would
    // never be decoded.
    for (const auto &entry : caseTable)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// The object of whichever case the variant holds.
const void *heldCase(const AppAction::Variant &value)
{
    // Points to the alternative inside the variant, as fieldAt expects, and holds only while the
    // action keeps that value.
    return std::visit([](const auto &held) { return static_cast<const void *>(&held); }, value);
}

// The table's accessors take a mutable object; reading through them is all
// the const callers do.
const void *fieldOf(const FieldEntry &f, const void *object)
{
    return f.at(const_cast<void *>(object));
}

} // namespace

// Defaulted here and not in the class, so the code to copy, move and destroy the alternatives is
// generated in this file.
AppAction::AppAction(const AppAction &other) = default;
AppAction::AppAction(AppAction &&other) noexcept = default;
AppAction &AppAction::operator=(const AppAction &other) = default;
AppAction &AppAction::operator=(AppAction &&other) noexcept = default;
AppAction::~AppAction() = default;

std::string_view AppAction::caseName() const
{
    return caseTable[m_value.index()].name;
}

std::string_view AppAction::caseNameAt(size_t index)
{
    // An index past the end gives an empty name instead of an error.
    return index < caseTable.size() ? caseTable[index].name : std::string_view();
}

QString AppAction::qualifiedDescription() const
{
    const CaseEntry &entry = caseTable[m_value.index()];
    const void *object = heldCase(m_value);
    QStringList parts;
    for (const FieldEntry &f : entry.fields)
        parts.append(fromView(f.label) + QStringLiteral(": ") + f.type->qualified(f.label, fieldOf(f, object)));
    const QString name = fromView(entry.name);
    // A case without fields shows its bare name, with no parentheses.
    return parts.isEmpty() ? name : name + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

bool operator==(const AppAction &a, const AppAction &b)
{
    // Has to come first: one entry's fields are applied to both objects below, which is valid only
    // when they hold the same case.
    if (a.m_value.index() != b.m_value.index())
        return false;
    const void *left = heldCase(a.m_value);
    const void *right = heldCase(b.m_value);
    for (const FieldEntry &f : caseTable[a.m_value.index()].fields)
        if (!f.type->equal(fieldOf(f, left), fieldOf(f, right)))
            return false;
    return true;
}

Json AppAction::toJson() const
{
    const CaseEntry &entry = caseTable[m_value.index()];
    const void *object = heldCase(m_value);
    Json payload = Json::object();
    // A case without fields still writes an empty object, and fromJson requires it: null in its
    // place is refused by readFields.
    for (const FieldEntry &f : entry.fields)
        f.type->write(payload, f.label, fieldOf(f, object));
    Json wrapped = Json::object();
    wrapped[std::string(entry.name)] = std::move(payload);
    return wrapped;
}

AppAction AppAction::fromJson(const Json &j)
{
    if (!j.is_object())
        throw DecodingError(QStringLiteral("action: expected an object"));
    const CaseEntry *match = nullptr;
    const Json *payload = nullptr;
    int matches = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys that name no case are passed over, so one known key beside an unknown one is
        // accepted, while none or two known keys are refused below.
        if (const CaseEntry *entry = findCase(it.key())) {
            ++matches;
            match = entry;
            payload = &*it;
        }
    }
    if (matches != 1)
        throw DecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    // Exactly one match means both pointers are set. payload points into j, so it is used up
    // before returning.
    return match->decode(*payload);
}

} // namespace corvel
