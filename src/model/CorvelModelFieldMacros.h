/*
 * Turns a row of the field table into a property, an enum key, accessors, a signal, storage and a
 * setter that reports to m_registrar under that key. The rule and hook columns are pasted onto
 * macro names, so a new word in either column needs its own CORVEL_RULE_ macro, or its own
 * CORVEL_SET_, CORVEL_MODIFY_ and CORVEL_HOOK_DECL_ macros. A notified change runs in a fixed
 * order: willChange, the new value, didChange, then the signal.
 */
#pragma once

// Expansions of the field table (CorvelModelFields.h) inside CorvelModel.

#define CORVEL_FIELD_PROPERTY(Type, name, Name, init, rule, hook) \
    Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed)

#define CORVEL_FIELD_ENUM(Type, name, Name, init, rule, hook) name,

// Must expand from the same table as the enum, since fieldName() uses the enum value as an index
// into these strings.
#define CORVEL_FIELD_NAME(Type, name, Name, init, rule, hook) #name,

#define CORVEL_FIELD_ACCESSORS(Type, name, Name, init, rule, hook) \
    const Type &name() const \
    { \
        m_registrar->access(int(Field::name)); \
        return m_##name; \
    } \
    void set##Name(Type value); \
    template<typename F> \
    void modify##Name(F &&change) \
    { \
        CORVEL_MODIFY_##hook(Type, name, Name) \
    }

#define CORVEL_MODIFY_NoHook(Type, name, Name) \
    m_registrar->access(int(Field::name)); \
    m_registrar->willChange(int(Field::name)); \
    std::forward<F>(change)(m_##name); \
    m_registrar->didChange(int(Field::name)); \
    Q_EMIT name##Changed();

// The old value is copied first because the change happens in place. The hook runs before
// didChange and the signal, so listeners see its effects too.
#define CORVEL_MODIFY_Hooked(Type, name, Name) \
    m_registrar->access(int(Field::name)); \
    m_registrar->willChange(int(Field::name)); \
    Type old = m_##name; \
    std::forward<F>(change)(m_##name); \
    afterAssign##Name(old); \
    m_registrar->didChange(int(Field::name)); \
    Q_EMIT name##Changed();

#define CORVEL_FIELD_SIGNAL(Type, name, Name, init, rule, hook) void name##Changed();

#define CORVEL_FIELD_HOOK_DECL(Type, name, Name, init, rule, hook) CORVEL_HOOK_DECL_##hook(Type, Name)
#define CORVEL_HOOK_DECL_NoHook(Type, Name)
#define CORVEL_HOOK_DECL_Hooked(Type, Name) void afterAssign##Name(const Type &old);

#define CORVEL_FIELD_STORAGE(Type, name, Name, init, rule, hook) Type m_##name = init;

#define CORVEL_PLAIN_ACCESSORS(Type, name, Name, init) \
    Type &name() { return m_##name; } \
    const Type &name() const { return m_##name; } \
    void set##Name(Type value) { m_##name = std::move(value); }

#define CORVEL_PLAIN_STORAGE(Type, name, Name, init) Type m_##name = init;

// The setter, defined once in CorvelModelFields.cpp.
#define CORVEL_FIELD_SETTER(Type, name, Name, init, rule, hook) \
    void CorvelModel::set##Name(Type value) \
    { \
        constexpr int key = int(Field::name); \
        const bool change = CORVEL_RULE_##rule(m_##name, value); \
        CORVEL_SET_##hook(Type, name, Name) \
    }

#define CORVEL_RULE_Equal(current, next) (!((current) == (next)))
#define CORVEL_RULE_Always(current, next) true

// An equal value is stored without notice: mcpRefreshTimeoutSeconds starts at 10, so setting 10
// emits nothing and setting 20 emits once.
#define CORVEL_SET_NoHook(Type, name, Name) \
    if (!change) { \
        m_##name = std::move(value); \
        return; \
    } \
    m_registrar->willChange(key); \
    m_##name = std::move(value); \
    m_registrar->didChange(key); \
    Q_EMIT name##Changed();

// The hook runs even without a change: sidebarVisible starts true, and setting true again still
// calls afterAssignSidebarVisible(true), but emits no signal.
#define CORVEL_SET_Hooked(Type, name, Name) \
    if (change) \
        m_registrar->willChange(key); \
    Type old = std::exchange(m_##name, std::move(value)); \
    afterAssign##Name(old); \
    if (change) { \
        m_registrar->didChange(key); \
        Q_EMIT name##Changed(); \
    }
