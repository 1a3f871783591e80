#include "support/source_dir.hpp"

// The clone's folder is compiled into this small object alone, outside the unity batch, so that the
// batch's object is the same in every clone and ccache finds it from another one.
const char* testing_support::SourceDir() { return ZOVAREZ_SOURCE_DIR; }
