#include "check.h"
#include "datacheck.h"
#include "exact.h"
#include "layerdoc.h"
#include "libmessages.h"
#include "names.h"
#include "options.h"
#include "outfile.h"
#include "pipeline.h"
#include "progress.h"
#include "projection.h"
#include "readhooks.h"
#include "refusals.h"
#include "served.h"
#include "zippath.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <shapefil.h>
#include <string>
#include <vector>

// The usage text of --help.
const char *const USAGE_TEXT =
    "Usage: lyrdump [OPTION]... [--] DATASET\n"
    "       lyrdump [OPTION]... [--] ARCHIVE.zip[/PATH/NAME.shp]\n"
    "Writes the layer document of a shapefile data set to standard output.\n"
    "DATASET is the path of any of the data set's files, such as roads.shp:\n"
    "everything from its last \".\" is replaced to name the .dbf, .shp and\n"
    ".prj files. A zip archive (.zip, .shz) is read in place: alone it names\n"
    "its one data set; ARCHIVE.zip/PATH/NAME.shp names one inside it.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the version and exit\n"
    "      --threads N, --threads=N\n"
    "                 convert on N threads (the default is one for each CPU\n"
    "                 the run may use, up to 16); the output is the same on\n"
    "                 any number\n"
    "  -o, --output FILE, --output=FILE\n"
    "                 write the document to FILE instead: it replaces FILE\n"
    "                 only once it is complete, and a run that stops before\n"
    "                 leaves FILE as it was\n"
    "      --progress show how far the document is written on standard error\n"
    "      --exact    convert with PROJ, exactly, onto the .prj's own\n"
    "                 geographic system: longitude east of Greenwich and\n"
    "                 latitude in degrees, on the data set's datum, for any\n"
    "                 projection PROJ can invert\n"
    "      --to CRS, --to=CRS\n"
    "                 convert with PROJ from the .prj's system to CRS, such\n"
    "                 as EPSG:4326, a file of well-known text or a PROJ\n"
    "                 string, by the operation PROJ picks offline\n"
    "      --text utf-8, --text=utf-8\n"
    "                 write string values and field names as the table's\n"
    "                 text in UTF-8, decoded from its code page\n"
    "      --text ascii, --text=ascii\n"
    "                 the same text made ASCII: transliterated to Latin\n"
    "                 letters with ICU, each character left outside ASCII\n"
    "                 as \"~\"\n"
    "      --encoding NAME, --encoding=NAME\n"
    "                 with --text, read the table in code page NAME\n"
    "      --         end the options: the next argument is DATASET\n"
    "\n"
    "Without --exact or --to, only a Lambert conformal conic .prj is\n"
    "converted, with the format's fixed constants, and PROJ is not used.\n"
    "Options may stand before or after DATASET, but not after --.\n"
    "\n"
    "Under --text the code page is the first of: --encoding; the .cpg file;\n"
    "the table's language driver byte; else, for each value, UTF-8 when it\n"
    "is valid UTF-8 and Windows-1252 when it is not.\n";

// The data set's open files, closed in this order however the run ends.
struct OpenFiles
{
    DBFHandle hDBF = nullptr;
    SHPHandle hSHP = nullptr;
    ~OpenFiles()
    {
        if (hDBF != nullptr)
        {
            DBFClose(hDBF);
        }
        if (hSHP != nullptr)
        {
            SHPClose(hSHP);
        }
    }
};

// The whole run, from the argument to the closing line.
static int Run(int argc, char **argv)
{
    Projection conv;
    const Options options = ParseOptions(argc, argv);
    // Asked for before or after the data set's path, these open nothing.
    if (options.eRequest == Request::HELP)
    {
        fputs(USAGE_TEXT, stdout);
        Check(fflush(stdout) == 0, "Failed to write to standard output\n");
        return 0;
    }
    if (options.eRequest == Request::VERSION)
    {
        fputs("lyrdump " LYRDUMP_VERSION "\n", stdout);
        Check(fflush(stdout) == 0, "Failed to write to standard output\n");
        return 0;
    }
    Check(!options.aosArgs.empty(), "lyrdump xbase_file\n");
    std::string osPath = options.aosArgs[0];

    OutputFile out;
    FILE *fpOut = stdout;
    if (!options.osOutput.empty())
    {
        out = OpenOutputFile(options.osOutput);
        fpOut = out.fp;
    }

    // Only the last "." counts, even in a directory name.
    const size_t iDot = osPath.rfind('.');
    Check(iDot != std::string::npos, "File name doesnt have an extention");
    static Archive archive;
    const std::string osBase =
        FindDataSet(osPath, osPath.substr(0, iDot), archive);
    ServeArchive(archive.osPath.empty() ? nullptr : &archive);
    if (fpOut != stdout)
    {
        CheckOutputIsNoInput(out, osBase);
        CheckOutputIsNotFile(out, archive.osPath);
    }

    SAHooks sHooks;
    SetupReadHooks(&sHooks);
    OpenFiles files;
    osPath = osBase + TABLE_FILE.pszLower;
    files.hDBF = DBFOpenLL(osPath.c_str(), "rb", &sHooks);
    CheckOpenedFiles();
    Check(files.hDBF != nullptr, "Failed to open DBF file");
    Check(DBFGetFieldCount(files.hDBF) > 0,
          "There are no fields in this table!\n");

    CheckIndexCount(osBase);
    osPath = osBase + SHAPES_FILE.pszLower;
    files.hSHP = SHPOpenLL(osPath.c_str(), "rb", &sHooks);
    CheckOpenedFiles();
    Check(files.hSHP != nullptr, "Failed to open SHP file");
    SHPSetFastModeReadObject(files.hSHP, 1);

    // PROJ is set up only when an option asks for it.
    static ExactConversion exact;
    Layer layer = {files.hDBF, files.hSHP, 0, {}, &conv, &exact};
    if (options.eExact == ExactMode::NONE)
    {
        conv.Load(osPath);
    }
    else
    {
        exact.Load(osPath, options.eExact, options.osTo);
    }

    const int nRecords = DBFGetRecordCount(files.hDBF);
    int shpRecs = 0;
    int nShapeType = 0;
    double adfMinBound[4];
    double adfMaxBound[4];
    SHPGetInfo(files.hSHP, &shpRecs, &nShapeType, adfMinBound, adfMaxBound);
    Check(nRecords == shpRecs,
          "Number of DBF records doesn't match number of SHP records");
    CheckTableSize(files.hDBF);
    CheckIndexTotal(files.hSHP);
    layer.nRecords = nRecords;
    layer.asFields = ReadFields(files.hDBF);
    layer.psText = SetUpText(options.eText, options.osEncoding, files.hDBF,
                             layer.asFields);

    // Every check that can stop the run before the document is made above
    // this line.
    static DocWriter doc;
    InitDocWriter(doc, fpOut);
    if (options.bProgress)
    {
        StartProgress(nRecords);
    }
    WriteLayerOpening(doc);
    const int nUnreadable = WriteRecords(doc, layer, options.nThreads);
    WriteLayerClosing(doc);
    bool bWritten = FlushDoc(doc);
    // A file written to while it was read may have mixed two data sets into
    // the document, and one read from a damaged member holds wrong values:
    // either replaces no file.
    const std::string osChanged =
        ChangedFileName(files.hDBF, files.hSHP, archive.osPath);
    const std::string osDamaged =
        osChanged.empty() ? DamagedMemberMessage() : std::string();
    // A document with unreadable records is whole too, and replaces the
    // file.
    if (fpOut != stdout && osChanged.empty() && osDamaged.empty())
    {
        bWritten = CloseOutputFile(out, bWritten);
    }
    if (bWritten && osChanged.empty() && osDamaged.empty())
    {
        FinishProgress();
    }

    if (HeldLibraryMessages() > 0)
    {
        BreakProgressLine();
        fprintf(stderr, "(%d more messages from the shapefile library)\n",
                HeldLibraryMessages());
    }
    if (fpOut == stdout)
    {
        Check(bWritten, "Failed to write to standard output\n");
    }
    const std::string osWriteFailed =
        "Failed to write to " + options.osOutput + "\n";
    Check(bWritten, osWriteFailed.c_str());
    const std::string osChangedMessage =
        "The data set changed while it was read: " + osChanged + "\n";
    Check(osChanged.empty(), osChangedMessage.c_str());
    WriteUndecodableCount(layer.psText, doc.nUndecodable);
    if (doc.nUnconverted > 0)
    {
        BreakProgressLine();
        fprintf(stderr, "%zu coordinates could not be converted\n",
                doc.nUnconverted);
    }
    // The damage comes first: it is what made records unreadable.
    if (!osDamaged.empty())
    {
        BreakProgressLine();
        fputs(osDamaged.c_str(), stderr);
    }
    const std::string osUnreadable =
        std::to_string(nUnreadable) + " records could not be read in full\n";
    Check(nUnreadable == 0, osUnreadable.c_str());
    // The message is out: stop as Check does.
    Check(osDamaged.empty(), "");
    Check(doc.nUnconverted == 0, "");
    return 0;
}

// A failed allocation stops the run like any other failure. One during the
// record walk is handled there, where it is known how far the document got;
// any other comes before the first record is written, or once the document
// is complete.
int main(int argc, char **argv)
{
    try
    {
        return Run(argc, argv);
    }
    catch (const std::bad_alloc &)
    {
        Check(0, "Out of memory\n");
    }
    return -1;
}
