#pragma once

#include "model/CorvelModel.h"

#include <QtCore/QPointer>

#include <initializer_list>

namespace corvel {

using ModelChangeSignal = void (CorvelModel::*)();

/**
 * A view-model's switch to another model, as QML hands one over: every
 * connection from the old model to `receiver` goes, `current` takes the new
 * model (null for an object that is not one), and each of `changes` of the
 * new model reaches `slot`. False, with nothing done, when `object` already
 * is the model, so the caller can skip its own refresh.
 */
template<typename Receiver, typename Slot>
bool rebindModel(Receiver *receiver, QPointer<CorvelModel> &current, QObject *object,
                 std::initializer_list<ModelChangeSignal> changes, Slot slot)
{
    auto *model = qobject_cast<CorvelModel *>(object);
    if (model == current)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, receiver, nullptr);
    current = model;
    if (model)
        for (const ModelChangeSignal change : changes)
            QObject::connect(model, change, receiver, slot);
    return true;
}

} // namespace corvel
