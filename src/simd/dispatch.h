// Run-time choice of the instruction set on x86-64, for the kernels that gain from fused
// multiply-adds in hardware (the band cascade). Baseline x86-64 has no FMA, and a scalar fmaf
// there is a library call; such kernels are therefore built twice, once for the baseline and
// once for AVX2 with FMA, and the processor picks one.
//
// Built only for x86-64 with vector code (TESK_EQ_X86_DISPATCH); on AArch64 the vector code is
// chosen at compile time, since every AArch64 processor has NEON and FMA.
#pragma once

namespace tesk::simd {

enum class Isa { baseline, avx2_fma };

// The level the dispatched kernels run at. Decided once, on first use, without a lock or an
// allocation: AVX2 with FMA when the processor (and its operating system) supports both, unless
// the environment variable TESK_EQ_ISA is "baseline"; never above the cap below.
Isa dispatch_isa();

// For tests and benchmarks: Isa::baseline forces the baseline kernels, Isa::avx2_fma returns
// to what the processor offers. Not for use while another thread processes audio.
void cap_dispatch_isa(Isa cap);

}  // namespace tesk::simd
