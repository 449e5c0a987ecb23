#pragma once
// The context the executables run with until the generated application context exists: the
// one frameless window "main" showing a small page of ours, the deep-link schemes and the
// application's access policy.

#include "framework/context.hpp"

namespace velto::shell {

fw::AppContext shell_context();

}  // namespace velto::shell
