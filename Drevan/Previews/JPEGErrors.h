#pragma once

// libjpeg's fatal errors turned into a jump back to the caller's setjmp, and
// its messages silenced. For this area's .cpp files only: it brings in
// jpeglib.h.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace pax::jpegerrors {

struct Manager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

inline void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Manager*>(info->err)->jump, 1);
}
inline void ignoreMessage(j_common_ptr, int) {}
inline void ignoreOutput(j_common_ptr) {}

// Fills `manager`; the result is what a (de)compress struct's `err` takes.
inline jpeg_error_mgr* install(Manager& manager) {
    jpeg_error_mgr* errors = jpeg_std_error(&manager.base);
    errors->error_exit = jumpBack;
    errors->emit_message = ignoreMessage;
    errors->output_message = ignoreOutput;
    return errors;
}

}  // namespace pax::jpegerrors
