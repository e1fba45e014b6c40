// Something the user must be told about a box, beyond a failed operation: its data file was
// repaired, the damaged bytes could not be kept, the file is read-only, or its compaction keeps
// failing. The engine hands notices to its owner (Nestra::setNoticeHandler), who shows them.
#pragma once

#include <string>

namespace nestra {

struct StoreNotice {
    enum class Kind {
        Repaired,           // damaged bytes were found and cut out; records kept
        DamagedBytesLost,   // the damaged bytes could not be set aside
        ReadOnly,           // the box file is read-only: the box opened for reading only
        CompactionFailing,  // automatic compaction fails; the file keeps growing
    };
    Kind kind;
    std::string box;   // the lower-cased box name
    std::string text;  // the whole text to show, in full sentences
};

}  // namespace nestra
