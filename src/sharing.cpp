#include "sharing.h"

#include "readhooks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// A byte-for-byte copy of one of the library's handles, nSize bytes long;
// nullptr when out of memory. Checked against shapelib 1.5.0, whose SHPInfo
// and DBFInfo hold plain values, the arrays read from the header and index,
// which the copy shares read only, and the buffers and files that the
// sharers below give the copy of its own. A member added there would be
// shared unseen, so a test pins the layout this was checked on.
static void *CopyLibraryHandle(const void *pHandle, size_t nSize)
{
    void *pCopy = malloc(nSize);
    if (pCopy != nullptr)
    {
        memcpy(pCopy, pHandle, nSize);
    }
    return pCopy;
}

SHPHandle ShareShapeFile(SHPHandle hSHP)
{
    // The index arrays and the header's values are the original's, read
    // only; the buffers the library fills as it reads are the copy's own.
    SHPHandle hShared =
        static_cast<SHPHandle>(CopyLibraryHandle(hSHP, sizeof(SHPInfo)));
    if (hShared == nullptr)
    {
        return nullptr;
    }
    hShared->fpSHX = nullptr;
    hShared->pabyRec = nullptr;
    hShared->nBufSize = 0;
    hShared->pabyObjectBuf = nullptr;
    hShared->nObjectBufSize = 0;
    hShared->psCachedObject = nullptr;
    hShared->bFastModeReadObject = 0;
    hShared->fpSHP = ShareView(hSHP->fpSHP);
    if (hShared->fpSHP == nullptr)
    {
        free(hShared);
        return nullptr;
    }
    SHPSetFastModeReadObject(hShared, hSHP->bFastModeReadObject);
    if (hSHP->bFastModeReadObject && hShared->psCachedObject == nullptr)
    {
        CloseSharedShapeFile(hShared);
        return nullptr;
    }
    return hShared;
}

void CloseSharedShapeFile(SHPHandle hShared)
{
    CloseView(hShared->fpSHP);
    free(hShared->pabyRec);
    free(hShared->pabyObjectBuf);
    free(hShared->psCachedObject);
    free(hShared);
}

DBFHandle ShareTable(DBFHandle hDBF)
{
    // The field descriptions are the original's, read only; the record
    // buffer is the copy's own.
    DBFHandle hShared =
        static_cast<DBFHandle>(CopyLibraryHandle(hDBF, sizeof(DBFInfo)));
    if (hShared == nullptr)
    {
        return nullptr;
    }
    hShared->nCurrentRecord = -1;
    hShared->bCurrentRecordModified = 0;
    hShared->nWorkFieldLength = 0;
    hShared->pszWorkField = nullptr;
    hShared->pszCurrentRecord = static_cast<char *>(
        malloc(static_cast<size_t>(std::max(1, hDBF->nRecordLength))));
    hShared->fp =
        hShared->pszCurrentRecord == nullptr ? nullptr : ShareView(hDBF->fp);
    if (hShared->fp == nullptr)
    {
        free(hShared->pszCurrentRecord);
        free(hShared);
        return nullptr;
    }
    return hShared;
}

void CloseSharedTable(DBFHandle hShared)
{
    CloseView(hShared->fp);
    free(hShared->pszCurrentRecord);
    free(hShared->pszWorkField);
    free(hShared);
}

SharedFiles::SharedFiles(DBFHandle hOpenDBF, SHPHandle hOpenSHP)
{
    hDBF = ShareTable(hOpenDBF);
    hSHP = hDBF == nullptr ? nullptr : ShareShapeFile(hOpenSHP);
    if (hSHP == nullptr && hDBF != nullptr)
    {
        CloseSharedTable(hDBF);
        hDBF = nullptr;
    }
}

SharedFiles::~SharedFiles()
{
    if (hDBF != nullptr)
    {
        CloseSharedTable(hDBF);
    }
    if (hSHP != nullptr)
    {
        CloseSharedShapeFile(hSHP);
    }
}

void ForgetShapeBuffers(SHPHandle hSHP)
{
    free(hSHP->pabyRec);
    hSHP->pabyRec = nullptr;
    hSHP->nBufSize = 0;
    free(hSHP->pabyObjectBuf);
    hSHP->pabyObjectBuf = nullptr;
    hSHP->nObjectBufSize = 0;
}
