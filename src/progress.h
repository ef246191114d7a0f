#ifndef LYRDUMP_PROGRESS_H
#define LYRDUMP_PROGRESS_H

// The progress line of --progress on standard error, in the form GIS users
// know from GDAL's tools: "0...10...20...30...40...50...60...70...80...90"
// as the records are written, then "...100 - done." and a line feed once
// the document is complete. A mark is printed each time another 2.5% of the
// records have been written; every tenth percent is a number.

// Starts the line ("0") for a document of nRecords records. Without this
// call the other two print nothing.
void StartProgress(int nRecords);

// Moves the line on to nWritten records written, short of the end.
void NoteRecordsWritten(int nWritten);

// Ends the line: the document was written whole.
void FinishProgress();

// Ends the line of marks with a line feed when marks stand on it, so that
// the message written next starts a line of its own; the marks go on on the
// line after the message.
void BreakProgressLine();

#endif
