#pragma once

#include "model/CorvelModel.h"

#include <memory>

namespace corvel {

/**
 * A sample review for design previews: one snapshot of three changed files,
 * the first one selected with its diff loaded, a passed and a failed check
 * run, and one assistant message. Nothing in the application calls it.
 *
 * Each model gets a new folder of its own under the private temporary base:
 * on a shared /tmp a fixed name could be taken, or read, by another user.
 */
namespace VudavReviewPreview {

extern const QString diffText;
std::unique_ptr<CorvelModel> makeModel();

} // namespace VudavReviewPreview

} // namespace corvel
