#pragma once

// Paths of this build, each compiled into a small object of its own outside the unity batch, so
// that the batch's object is the same in every clone and ccache finds it from another one.
namespace gtk_test {

extern const char* const kTestPages;   // the test pages' folder
extern const char* const kDragSource;  // the helper program that drags files onto a window

}  // namespace gtk_test
