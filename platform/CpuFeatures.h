// The processor's vector instruction sets, asked once. Code that has vector
// paths picks them from here when it sets up, never per call.
#pragma once

struct TCpuFeatures {
    bool Sse2 = false;
    bool Ssse3 = false;
    bool Sse41 = false;
    bool Avx2 = false;
};

const TCpuFeatures& CpuFeatures();
