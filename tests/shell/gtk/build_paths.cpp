/*
 * Gives two path macros external linkage through the header's extern declarations.
 */
#include "build_paths.hpp"

namespace gtk_test {

const char* const kTestPages = ZOVAREZ_TEST_PAGES;
const char* const kDragSource = ZOVAREZ_DRAG_SOURCE;

}  // namespace gtk_test
