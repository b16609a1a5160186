#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <string_view>
#include <vector>

namespace corvel {

template<typename Unit>
class PatternScan;

/**
 * SecretReference::redacted() for many texts and one list of secrets (the
 * lines of a shell's output batch): the patterns are expanded and their
 * search prepared once for the list instead of once per text. Immutable once
 * built; any thread.
 */
class SecretTextRedactor
{
public:
    explicit SecretTextRedactor(const QList<NamedSecret> &secrets);
    ~SecretTextRedactor();
    SecretTextRedactor(const SecretTextRedactor &) = delete;
    SecretTextRedactor &operator=(const SecretTextRedactor &) = delete;

    QString operator()(const QString &text) const;

private:
    QList<NamedSecret> m_usable;
    // No value holds a unit that composition could match differently, so a
    // text without such units is answered by the prepared search alone.
    bool m_plainValues = false;
    // The search keeps a reference to these views, which point into
    // m_usable's values; both live as long as the search.
    std::vector<std::u16string_view> m_views;
    std::unique_ptr<const PatternScan<char16_t>> m_scan;
};

/**
 * The redactor of the last list of secrets asked for, prepared again only
 * when the list changes: a shell's output batches come many times a second,
 * nearly always with the same secrets, and preparing the search for a long
 * list costs more than redacting a batch. Used from one thread.
 */
class SecretTextRedactorCache
{
public:
    std::shared_ptr<const SecretTextRedactor> redactorFor(const QList<NamedSecret> &secrets);
    // Forgets the list and its redactor, so no secret value stays held here.
    void clear();

private:
    QList<NamedSecret> m_secrets;
    std::shared_ptr<const SecretTextRedactor> m_redactor;
};

} // namespace corvel
