/*
 * Detects a return to `satisfied`: from `requiresConnection` it counts, from no status it does
 * not.
 */
#include "platform/NetworkPathMonitor.h"

namespace tolvane {

bool isNetworkRestored(std::optional<NetworkPathStatus> previous, NetworkPathStatus current) {
    return current == NetworkPathStatus::satisfied && previous && *previous != NetworkPathStatus::satisfied;
}

} // namespace tolvane
