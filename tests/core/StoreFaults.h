#pragma once

// Helpers for the record-store tests: reading a typed error out of a future.

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <QtCore/QFuture>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace corvel::test {

// The error of type E the future ended with; fails the test on success or on
// an error of another type.
template<typename E, typename T>
E errorOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the operation did not fail";
    throw std::runtime_error("no error");
}

} // namespace corvel::test
