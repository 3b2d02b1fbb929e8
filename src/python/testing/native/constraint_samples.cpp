// Native constraint values of every kind, built here, and the hooks that hand
// them to Python and take them back; the flag-or-value arguments.

#include "constraint_samples.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "constraints/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"

namespace constraint_samples {
namespace {

using namespace vesk;
using namespace vesk::py;

Ref aromatic_valence_like_fn(constraints::AromaticValenceLike v) {
  return constraints::aromatic_valence_form_object(v.value);
}
Ref multicenter_valence_like_fn(constraints::MulticenterValenceLike v) {
  return constraints::multicenter_valence_form_object(v.value);
}
Ref tetrahedral_stereo_like_fn(constraints::TetrahedralStereoLike v) {
  return stereo::tetrahedral_stereo_object(v.value);
}

}  // namespace

constexpr MethodEntry kTable[] = {
    def<"aromatic_valence_like(value)", "", &aromatic_valence_like_fn>(),
    def<"multicenter_valence_like(value)", "", &multicenter_valence_like_fn>(),
    def<"tetrahedral_stereo_like(value)", "", &tetrahedral_stereo_like_fn>(),
};
std::span<const MethodEntry> functions() { return kTable; }

}  // namespace constraint_samples
