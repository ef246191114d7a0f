#include "isalinflater.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <new>

// ISA-L's vector code returns with the upper halves of the vector registers
// still in use, and until they are cleared every SSE instruction after it
// waits on them: the records were converted and formatted a quarter slower
// on a thread that had inflated. Each call into ISA-L is followed by this,
// where the processor has those registers.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) static void ClearUpperHalvesWithAvx()
{
    _mm256_zeroupper();
}

static void ClearVectorUpperHalves()
{
    static const bool bAvx =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    if (bAvx)
    {
        ClearUpperHalvesWithAvx();
    }
}
#else
static void ClearVectorUpperHalves()
{
}
#endif

uint32_t IsalCrc32(uint32_t nCrc, const unsigned char *paby, size_t nBytes)
{
    const uint32_t nNewCrc = crc32_gzip_refl(nCrc, paby, nBytes);
    ClearVectorUpperHalves();
    return nNewCrc;
}

bool StartIsal(InflateStream &stream, const RestartPoint *psPoint)
{
    if (!stream.poIsal)
    {
        stream.poIsal.reset(new (std::nothrow) inflate_state);
        if (!stream.poIsal)
        {
            return false;
        }
    }
    if (psPoint == nullptr)
    {
        // Raw deflate data: the member has no header, and its CRC-32 is
        // worked out apart.
        isal_inflate_init(stream.poIsal.get());
        stream.poIsal->crc_flag = 0;
    }
    else
    {
        memcpy(stream.poIsal.get(), psPoint->abyIsalState.data(),
               psPoint->abyIsalState.size());
    }
    stream.poIsal->next_in = nullptr;
    stream.poIsal->avail_in = 0;
    return true;
}

InflateStep InflateIsal(InflateStream &stream, unsigned char *pabyOut,
                        size_t nRoom)
{
    inflate_state &sState = *stream.poIsal;
    sState.next_in = const_cast<uint8_t *>(stream.pabyNext);
    sState.avail_in = stream.nAvail;
    sState.next_out = pabyOut;
    sState.avail_out = static_cast<uint32_t>(nRoom);
    const int nResult = isal_inflate(&sState);
    ClearVectorUpperHalves();
    InflateStep sStep;
    const bool bTookNone = sState.avail_in == stream.nAvail;
    stream.pabyNext = sState.next_in;
    stream.nAvail = sState.avail_in;
    if (nResult != ISAL_DECOMP_OK)
    {
        // What it made before the fault is left to zlib to give.
        sStep.bFault = true;
        return sStep;
    }
    sStep.nMade = nRoom - sState.avail_out;
    sStep.bEnded = sState.block_state == ISAL_BLOCK_FINISH;
    sStep.bStalled = sStep.nMade == 0 && bTookNone;
    return sStep;
}

bool KeepIsalState(const InflateStream &stream, RestartPoint &point)
{
    // What of ISA-L's output buffer is in use holds the window; the rest is
    // only written before it is read.
    const inflate_state &sState = *stream.poIsal;
    const size_t nKeep = offsetof(inflate_state, tmp_out_buffer) +
                         static_cast<size_t>(sState.tmp_out_valid);
    try
    {
        point.abyIsalState.resize(nKeep);
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
    memcpy(point.abyIsalState.data(), &sState, nKeep);
    return true;
}
