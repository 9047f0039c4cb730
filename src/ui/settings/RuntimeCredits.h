#pragma once

#include <vector>

#include <QString>

#include "ui/settings/SettingsContent.h"

namespace tolvane::ui::settings {

// The packages of the Whisper runtime's Python environment, each as "Name · licence" with its
// home page, in the order of the requirements the environment records it was made from
// (tolvane-requirements.txt, which install-deps copies in): so the credits follow
// scripts/whisper-runtime-requirements.txt. Each licence is the one the installed package's own
// metadata declares. Empty where the environment is not installed; a listed package that is
// not installed is left out, as it does not run.
std::vector<Link> whisperRuntimeCredits(const QString& environmentFolder);

// How the credits name a package ("av" is PyAV); other names as declared.
QString packageShownName(const QString& declared);

// The licence one package's METADATA declares, tidied to its usual short name ("MIT",
// "Apache-2.0"); "license not stated" when it declares none.
QString declaredLicense(const QString& metadata);

} // namespace tolvane::ui::settings
