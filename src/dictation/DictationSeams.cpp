// Anchors the seams' vtables in this library.
#include "dictation/DictationPermissions.h"
#include "dictation/DictationPreferences.h"
