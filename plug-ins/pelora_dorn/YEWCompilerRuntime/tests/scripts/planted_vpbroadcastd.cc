// The AVX2 scan's own check: one vpbroadcastd, which the scan must find. Never linked.
void planted_vpbroadcastd() { __asm__ volatile("vpbroadcastd %%xmm0, %%ymm1" ::: "xmm1"); }
