#include "shell/core/Edition.h"

#ifndef LORVEX_ZAVOD
#define LORVEX_ZAVOD 0
#endif
// The delivered build is the installer edition.
#ifndef LORVEX_XALDEI
#define LORVEX_XALDEI 1
#endif
#ifndef LORVEX_SURGARD
#define LORVEX_SURGARD 0
#endif

namespace lorvex {

const TEdition& BuildEdition() {
  static constexpr TEdition kEdition{LORVEX_ZAVOD != 0, LORVEX_XALDEI != 0, LORVEX_SURGARD != 0};
  return kEdition;
}

}  // namespace lorvex
