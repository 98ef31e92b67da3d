// The main routine of VORTEL: crystal data, model structure factors, coefficients, the
// search by the polar axes, shift vectors, packing check, R2 ranking and output.
#include <memory>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {
constexpr int IPOLA_P1 = 7;
}

void vortel_main(korx::Context& ctx) {
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Last VORTEL update:  7 Feb. 1999')");
    auto v = std::make_unique<Vortel>();
    korx::rdcrys(ctx, UNIT_CRYSDA, v->crys);
    if (v->crys.a(korx::crysa::IPOLA) == IPOLA_P1) {
        korx::kerror(ctx, "VORTEL not applicable to space group P1", 0, "VORTIN");
    }
    fcalin(ctx, *v);
    vortin(ctx, *v);
    cotra1(ctx, *v);
    if (v->crys.a(korx::crysa::IPOLA) > 0) {
        d12fou(ctx, *v);
    } else {
        d3four(ctx, *v);
        korx::filclo(ctx, UNIT_BINFFT, korx::CloseKey::Delete);
    }
    cotra3(ctx, *v);
    R2Table v2{};
    r2vort(ctx, *v, v2);
    const int accepted = shiftr(ctx, *v, v2);
    if (accepted == 0) {
        // No positioned set: the chain must not go on with the unplaced orientations.
        korx::shout(ctx, " No translation found for any oriented model");
        korx::kestop(ctx);
    }
    korx::keprox(ctx);
}

}  // namespace vortel
