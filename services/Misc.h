#pragma once

namespace vexo {

class Misc {
public:
    // Removes the search-history folder with everything in it; errors, the folder's absence
    // among them, are ignored. When the folder is a symbolic link, the link goes and what it
    // points to stays. The next save makes the folder again.
    static void eraseSearchHistory();
};

}
