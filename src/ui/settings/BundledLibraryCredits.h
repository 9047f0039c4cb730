#pragma once

#include <vector>

#include <QString>

#include "ui/settings/SettingsContent.h"

namespace tolvane::ui::settings {

// The native libraries the Whisper runtime's wheels carry in their "<package>.libs" folders
// (FFmpeg and its codecs inside PyAV, OpenBLAS and the GCC runtime inside NumPy, the OpenMP
// runtime inside CTranslate2…), read from the installed environment each time: one credit per
// project, "Project (in Package) · licence", in the order of the folders and then the files.
// The licence is the one the wheel's own licence texts give for the file ("Name:", "Files:",
// "License:" blocks), else the one the library itself declares ("libavutil license: LGPL
// version 3 or later"), else the one its project publishes; "license not stated" for a library
// none of these names. A package's own library ("libctranslate2" in ctranslate2.libs) is the
// package, already credited. Code built statically into any of these libraries is credited too,
// found by a string of its own inside the library (LAME's "lame_init_params" in PyAV's
// libavcodec, oneMKL, oneDNN, spdlog and {fmt} in libctranslate2, LIBSVM in libvmaf, LAPACK in
// OpenBLAS); a package that lists what it builds in in a ThirdPartyNotices.txt of its own (ONNX
// Runtime) is credited by that file. Empty where the environment is not installed.
std::vector<Link> bundledLibraryCredits(const QString& environmentFolder);

} // namespace tolvane::ui::settings
