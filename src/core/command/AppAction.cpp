#include "core/command/AppAction.h"

#include "core/util/Text.h"

#include <array>
#include <utility>

namespace corvel {

namespace {

QString fromView(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

template<typename T>
struct IsOptional : std::false_type { };
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type { };

// --- equality of one field ---------------------------------------------------

template<typename T>
bool fieldEqual(const T &a, const T &b)
{
    return a == b;
}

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
    return !a || text::canonicallyEqual(*a, *b);
}

// --- rendering of one field --------------------------------------------------

QString render(const Uuid &u) { return u.text(); }
QString render(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
QString render(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
QString render(const QStringList &list)
{
    QStringList parts;
    for (const QString &s : list)
        parts.append(render(s));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
template<typename E>
    requires std::is_enum_v<E>
QString render(E value)
{
    return QString::fromStdString(Json(value).get<std::string>());
}

// --- reading one field -------------------------------------------------------

template<typename T>
T readField(const Json &payload, std::string_view caseName, std::string_view label)
{
    const QString where = fromView(caseName) + QLatin1Char('.') + fromView(label);
    auto it = payload.find(label);
    if constexpr (IsOptional<T>::value) {
        if (it == payload.end() || it->is_null())
            return std::nullopt;
        try {
            return it->template get<typename T::value_type>();
        } catch (const DecodingError &e) {
            throw DecodingError(where + QStringLiteral(": ") + e.description());
        } catch (const nlohmann::json::exception &e) {
            throw DecodingError(where + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    } else {
        if (it == payload.end())
            throw DecodingError(where + QStringLiteral(": missing key \"") + fromView(label) + QLatin1Char('"'));
        if (it->is_null())
            throw DecodingError(where + QStringLiteral(": expected a value, found null"));
        try {
            return it->template get<T>();
        } catch (const DecodingError &e) {
            throw DecodingError(where + QStringLiteral(": ") + e.description());
        } catch (const nlohmann::json::exception &e) {
            throw DecodingError(where + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
}

template<typename Case>
AppAction decodeCase(const Json &payload)
{
    if (!payload.is_object())
        throw DecodingError(fromView(Case::caseName) + QStringLiteral(": expected an object"));
    Case value{};
    // Fields are read in catalogue order, so the first bad one is reported.
    std::apply([&](const auto &...f) { ((value.*(f.member) = readField<std::remove_cvref_t<decltype(value.*(f.member))>>(
                                                  payload, Case::caseName, f.label)),
                                        ...); },
               Case::fields());
    return AppAction(std::move(value));
}

struct CaseEntry
{
    std::string_view name;
    AppAction (*decode)(const Json &);
};

template<size_t... I>
constexpr auto makeCaseTable(std::index_sequence<I...>)
{
    return std::array<CaseEntry, sizeof...(I)>{ CaseEntry{
            std::variant_alternative_t<I, AppAction::Variant>::caseName,
            &decodeCase<std::variant_alternative_t<I, AppAction::Variant>> }... };
}

constexpr auto caseTable = makeCaseTable(std::make_index_sequence<AppAction::caseCount>());

const CaseEntry *findCase(std::string_view name)
{
    for (const auto &entry : caseTable)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

} // namespace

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
    return index < caseTable.size() ? caseTable[index].name : std::string_view();
}

QString AppAction::description() const
{
    return std::visit(
            [](const auto &value) {
                using Case = std::remove_cvref_t<decltype(value)>;
                QStringList parts;
                std::apply([&](const auto &...f) {
                    (
                            [&] {
                                const auto &v = value.*(f.member);
                                if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value) {
                                    if (v)
                                        parts.append(fromView(f.label) + QStringLiteral(": ") + render(*v));
                                } else {
                                    parts.append(fromView(f.label) + QStringLiteral(": ") + render(v));
                                }
                            }(),
                            ...);
                },
                           Case::fields());
                return fromView(Case::caseName) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
            },
            m_value);
}

bool operator==(const AppAction &a, const AppAction &b)
{
    if (a.m_value.index() != b.m_value.index())
        return false;
    return std::visit(
            [&b](const auto &left) {
                using Case = std::remove_cvref_t<decltype(left)>;
                const Case &right = std::get<Case>(b.m_value);
                return std::apply([&](const auto &...f) { return (fieldEqual(left.*(f.member), right.*(f.member)) && ...); },
                                  Case::fields());
            },
            a.m_value);
}

Json AppAction::toJson() const
{
    return std::visit(
            [](const auto &value) {
                using Case = std::remove_cvref_t<decltype(value)>;
                Json payload = Json::object();
                std::apply([&](const auto &...f) {
                    (
                            [&] {
                                const auto &v = value.*(f.member);
                                if constexpr (IsOptional<std::remove_cvref_t<decltype(v)>>::value)
                                    json::putOptional(payload, f.label, v);
                                else
                                    payload[std::string(f.label)] = v;
                            }(),
                            ...);
                },
                           Case::fields());
                Json object = Json::object();
                object[std::string(Case::caseName)] = std::move(payload);
                return object;
            },
            m_value);
}

AppAction AppAction::fromJson(const Json &j)
{
    if (!j.is_object())
        throw DecodingError(QStringLiteral("action: expected an object"));
    const CaseEntry *match = nullptr;
    const Json *payload = nullptr;
    int matches = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (const CaseEntry *entry = findCase(it.key())) {
            ++matches;
            match = entry;
            payload = &*it;
        }
    }
    if (matches != 1)
        throw DecodingError(QStringLiteral("Invalid number of keys found, expected one."));
    return match->decode(*payload);
}

} // namespace corvel
