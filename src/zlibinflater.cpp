#include "zlibinflater.h"

#include <cstring>

bool StartZlib(InflateStream &stream, const RestartPoint *psPoint)
{
    memset(&stream.sStream, 0, sizeof(stream.sStream));
    if (psPoint == nullptr)
    {
        // Raw deflate data: the member has no zlib header.
        if (inflateInit2(&stream.sStream, -MAX_WBITS) != Z_OK)
        {
            return false;
        }
    }
    else if (inflateCopy(&stream.sStream,
                         const_cast<z_stream *>(&psPoint->sStream)) != Z_OK)
    {
        return false;
    }
    stream.sStream.next_in = nullptr;
    stream.sStream.avail_in = 0;
    return true;
}

InflateStep InflateZlib(InflateStream &stream, unsigned char *pabyOut,
                        size_t nRoom)
{
    z_stream &sStream = stream.sStream;
    sStream.next_in = const_cast<Bytef *>(stream.pabyNext);
    sStream.avail_in = stream.nAvail;
    sStream.next_out = pabyOut;
    sStream.avail_out = static_cast<uInt>(nRoom);
    const int nResult = inflate(&sStream, Z_NO_FLUSH);
    InflateStep sStep;
    const bool bTookNone = sStream.avail_in == stream.nAvail;
    stream.pabyNext = sStream.next_in;
    stream.nAvail = sStream.avail_in;
    sStep.nMade = nRoom - sStream.avail_out;
    if (nResult == Z_STREAM_END)
    {
        sStep.bEnded = true;
    }
    else if (nResult == Z_OK || nResult == Z_BUF_ERROR)
    {
        // zlib's "no progress" is a stall: the input ran out, or what is
        // left cannot go on.
        sStep.bStalled = sStep.nMade == 0 && bTookNone;
    }
    else
    {
        sStep.bFault = true;
    }
    return sStep;
}

bool KeepZlibState(const InflateStream &stream, RestartPoint &point)
{
    memset(&point.sStream, 0, sizeof(point.sStream));
    if (inflateCopy(&point.sStream, const_cast<z_stream *>(&stream.sStream)) !=
        Z_OK)
    {
        return false;
    }
    point.bZlib = true;
    return true;
}

void EndZlib(z_stream &sStream)
{
    inflateEnd(&sStream);
}
