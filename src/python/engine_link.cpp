#include "python/engine_link.h"

namespace pelmanor::python {

// The storage engine, the transactions and the query session are not part of this build yet, so
// no database can be opened; every other entry of the interface is reached only through an open
// database.
LinkResult<std::unique_ptr<EngineDatabase>> open_engine_database(const std::string&) {
    return std::unexpected(
        LinkError{"opening a database is not available yet: this build has no storage engine"});
}

}  // namespace pelmanor::python
