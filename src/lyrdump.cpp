#include "changes.h"
#include "check.h"
#include "datacheck.h"
#include "exact.h"
#include "layerdoc.h"
#include "libmessages.h"
#include "memory.h"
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

// Answers --help or --version on standard output.
static int AnswerRequest(Request eRequest)
{
    if (eRequest == Request::HELP)
    {
        fputs(USAGE_TEXT, stdout);
    }
    else
    {
        fputs("lyrdump " LYRDUMP_VERSION "\n", stdout);
    }
    Check(fflush(stdout) == 0, "Failed to write to standard output\n");
    return 0;
}

// The archive the data set is read from, if any, served to the read hooks
// for as long as the run has it.
struct RunArchive
{
    Archive archive;
    ~RunArchive()
    {
        ServeArchive(nullptr);
    }
};

// The base the data set's files are named from, the argument osPath without
// its extension; when the data set lies in a zip archive, the archive is
// opened into served and served from now on.
static std::string FindServedDataSet(const std::string &osPath,
                                     RunArchive &served)
{
    // Only the last "." counts, even in a directory name.
    const size_t iDot = osPath.rfind('.');
    Check(iDot != std::string::npos, "File name doesnt have an extention");
    const std::string osBase =
        FindDataSet(osPath, osPath.substr(0, iDot), served.archive);
    ServeArchive(served.archive.osPath.empty() ? nullptr : &served.archive);
    return osBase;
}

// Opens the table and the shape file of the data set named from osBase,
// with the checks made as each is opened.
static void OpenDataSet(const std::string &osBase, OpenFiles &files)
{
    SAHooks sHooks;
    SetupReadHooks(&sHooks);
    std::string osPath = osBase + TABLE_FILE.pszLower;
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
}

// Reads the data set's .prj into the conversion the options ask for: PROJ's
// under --exact or --to, the format's own otherwise. PROJ is set up only
// when an option asks for it.
static void LoadConversion(const Options &options, const std::string &osBase,
                           Projection &conv, ExactConversion &exact)
{
    std::string osPath = osBase + SHAPES_FILE.pszLower;
    if (options.eExact == ExactMode::NONE)
    {
        conv.Load(osPath);
    }
    else
    {
        exact.Load(osPath, options.eExact, options.osTo);
    }
}

// The layer the walk reads, once the table and the shape file agree on the
// count of records and hold what their headers say.
static void CheckLayer(const OpenFiles &files, Layer &layer)
{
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
}

// How the document ended, for EndRun.
struct RunEnd
{
    // Whether the document was written whole, and its file closed.
    bool bWritten;
    // The file of --output; empty for standard output.
    std::string osOutput;
    // The first file written to while it was read; empty when none was.
    std::string osChanged;
    // The message on a damaged member of the archive; empty when none is.
    std::string osDamaged;
    size_t nUnconverted;
    int nUnreadable;
    // Under --text, the run's text and the values it could not decode.
    const TextSetup *psText;
    size_t nUndecodable;
};

// Writes the document to doc, and ends its file: the temporary file of
// --output replaces its target only when the document is whole and no file
// it was made from changed or is damaged.
static RunEnd WriteDocument(DocWriter &doc, const Layer &layer,
                            const Options &options, OutputFile &out,
                            const std::string &osArchive)
{
    if (options.bProgress)
    {
        StartProgress(layer.nRecords);
    }
    RunEnd end;
    end.osOutput = options.osOutput;
    WriteLayerOpening(doc);
    end.nUnreadable = WriteRecords(doc, layer, options.nThreads);
    WriteLayerClosing(doc);
    end.bWritten = FlushDoc(doc);
    end.nUnconverted = doc.nUnconverted;
    end.psText = layer.psText;
    end.nUndecodable = doc.nUndecodable;
    // A file written to while it was read may have mixed two data sets into
    // the document, and one read from a damaged member holds wrong values:
    // either replaces no file.
    end.osChanged = ChangedFileName(layer.hDBF, layer.hSHP, osArchive);
    end.osDamaged =
        end.osChanged.empty() ? DamagedMemberMessage() : std::string();
    const bool bSound = end.osChanged.empty() && end.osDamaged.empty();
    // A document with unreadable records is whole too, and replaces the
    // file.
    if (!end.osOutput.empty() && bSound)
    {
        end.bWritten = CloseOutputFile(out, end.bWritten);
    }
    if (end.bWritten && bSound)
    {
        FinishProgress();
    }
    return end;
}

// Writes a message that does not stop the run at once, on a line of its
// own.
static void Tell(const std::string &osMessage)
{
    BreakProgressLine();
    fputs(osMessage.c_str(), stderr);
}

// The run's last messages, in this order, and its status: the count of the
// library's messages held back; a failed write, then a data set that
// changed while it was read, each of which stops the run; the values
// --text could not decode, which is only said; the coordinates
// that could not be converted, then a damaged member, which fail the run
// once the records that could not be read in full, a stop, are told.
static int EndRun(const RunEnd &end)
{
    if (HeldLibraryMessages() > 0)
    {
        Tell("(" + std::to_string(HeldLibraryMessages()) +
             " more messages from the shapefile library)\n");
    }
    if (end.osOutput.empty())
    {
        Check(end.bWritten, "Failed to write to standard output\n");
    }
    const std::string osWriteFailed =
        "Failed to write to " + end.osOutput + "\n";
    Check(end.bWritten, osWriteFailed.c_str());
    const std::string osChangedMessage =
        "The data set changed while it was read: " + end.osChanged + "\n";
    Check(end.osChanged.empty(), osChangedMessage.c_str());
    WriteUndecodableCount(end.psText, end.nUndecodable);
    if (end.nUnconverted == 1)
    {
        Tell("1 coordinate could not be converted\n");
    }
    else if (end.nUnconverted > 0)
    {
        Tell(std::to_string(end.nUnconverted) +
             " coordinates could not be converted\n");
    }
    // The damage comes first: it is what made records unreadable.
    if (!end.osDamaged.empty())
    {
        Tell(end.osDamaged);
    }
    const std::string osUnreadable = std::to_string(end.nUnreadable) +
                                     " records could not be read in full\n";
    Check(end.nUnreadable == 0, osUnreadable.c_str());
    return end.osDamaged.empty() && end.nUnconverted == 0 ? 0 : -1;
}

// The whole run, from the argument to the closing line.
static int Run(int argc, char **argv)
{
    Projection conv;
    const Options options = ParseOptions(argc, argv);
    // Asked for before or after the data set's path, these open nothing.
    if (options.eRequest != Request::CONVERT)
    {
        return AnswerRequest(options.eRequest);
    }
    Check(!options.aosArgs.empty(), "lyrdump xbase_file\n");

    OutputFile out;
    FILE *fpOut = stdout;
    if (!options.osOutput.empty())
    {
        out = OpenOutputFile(options.osOutput);
        fpOut = out.fp;
    }
    RunArchive served;
    const std::string osBase = FindServedDataSet(options.aosArgs[0], served);
    const std::string &osArchive = served.archive.osPath;
    if (fpOut != stdout)
    {
        CheckOutputIsNoInput(out, osBase);
        CheckOutputIsNotFile(out, osArchive);
    }

    OpenFiles files;
    OpenDataSet(osBase, files);
    ExactConversion exact;
    Layer layer = {files.hDBF, files.hSHP, 0, {}, &conv, &exact};
    LoadConversion(options, osBase, conv, exact);
    CheckLayer(files, layer);
    TextSetup text;
    layer.psText = SetUpText(text, options.eText, options.osEncoding,
                             files.hDBF, layer.asFields);

    // Every check that can stop the run before the document is made above
    // this line.
    static DocWriter doc;
    InitDocWriter(doc, fpOut);
    const RunEnd end = WriteDocument(doc, layer, options, out, osArchive);
    return EndRun(end);
}

// A failed allocation stops the run like any other failure. One during the
// record walk is handled there, where it is known how far the document got;
// any other comes before the first record is written, or once the document
// is complete.
int main(int argc, char **argv)
{
    KeepRoomForOutOfMemory();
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
