// The in/out texts of the exports: the operation works on a copy, and the host's string gets
// the copy back however the operation ends.
#ifndef VEKORV_PLUGIN_WRITE_BACK_H_
#define VEKORV_PLUGIN_WRITE_BACK_H_

#include <string>

#include "plugin/host_services.h"
#include "vekorv/abi.h"

namespace DataCache {

// Runs call(copy) on a copy of the host's text and writes the copy back to the host string
// afterwards, also when call throws (the exception then goes on to the caller).
template <typename Call>
void WithWriteBack(HostString* target, Call&& call) {
  std::string copy = Text(target);
  struct Writer {
    HostString* target;
    const std::string& text;
    ~Writer() {
      if (target != nullptr && Host().DaSetString != nullptr)
        Host().DaSetString(target, text.c_str());
    }
  } writer{target, copy};
  call(copy);
}

}  // namespace DataCache

#endif  // VEKORV_PLUGIN_WRITE_BACK_H_
