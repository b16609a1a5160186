#pragma once

#include "ui/VudavShellModel.h"

namespace corvel {

class CorvelModel;
class ProjectHealthDialogs;

// What the window gives its shell: the command registry's texts and
// availability for the palette, the file manager, the model's operations the
// menu commands run, and the window's own removal flow.
VudavShellModel::Services windowShellServices(CorvelModel &model, ProjectHealthDialogs *removalFlow);

// The palette's texts and availability, from the command registry.
VudavPalette::Catalog workspacePaletteCatalog(const CorvelModel &model);

} // namespace corvel
