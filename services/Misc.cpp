#include "services/Misc.h"

#include "kit/foundation/FileManager.h"
#include "services/SearchHistory.h"

namespace vexo {

void Misc::eraseSearchHistory()
{
    // FileManager removes a link named with its trailing "/" as the link, not its target.
    kit::FileManager::defaultManager().removeItem(SearchHistory::folderPath());
}

}
