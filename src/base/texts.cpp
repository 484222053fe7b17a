#include "base/ui.h"
#include "os/os.h"

// The texts stand in the order of their names in ui.h.
const char* const WizardTexts[] = {
    "Click 'Next' below to select the destination folder",
    "Click 'Next' below to extract the files from the archive",
    "Destination Folder",
    "The archive will be extracted to the following &folder:",
    "If you wish to extract the archive to a folder other than the one",
    "displayed above, enter the new folder name and its full path.",
    "Extracting Files",
    "Please wait while the files are extracted to the destination folder.",
    " Extraction Canceled",
    " Extracting: %s",
    "The file %s could not be written",
    "Extraction Error",
    "The data of %s is damaged: the file cannot be extracted as it was archived.",
    "%s cannot be extracted: compression method ",
    "The path %s is too long (at most 259 characters): choose a shorter destination folder.",
    "The file %s could not be read from the archive.",
    // The bound is kLzmaUnsizedDictionaryLimit (decode/lzma.h).
    "%s cannot be extracted: its LZMA dictionary is over 128 MiB, more than this program takes for data of no "
    "recorded size.",
};
// The array takes its length from its initializers, so a missing or extra text stops the build
// here: 14 texts against names 0 to 13. Two swapped texts still pass.
static_assert(sizeof WizardTexts / sizeof WizardTexts[0] == kWizardTextCount, "one text per WizardText name");

const char* const WriteErrorReasons[] = {
    "",
    "",
    ": a folder on its path is missing",
    ": access is denied",
    ": it is in use",
    ": the disk is full",
    ": a folder stands in its place",
    ": a link stands in its place",
};
static_assert(sizeof WriteErrorReasons / sizeof WriteErrorReasons[0] == kWriteReasonCount,
              "one reason per OsError and per kind of thing in the way");

const char* const CompletionTexts[] = {
    "Ferrolix Self-Extracting Archive",
    "Extraction Complete",
    "The files have been successfully extracted from the archive.",
    "Select the 'Finish' button to close the archive and continue.",
};
// The count name stands last in its enum and so equals 4; a new name must go before it.
static_assert(sizeof CompletionTexts / sizeof CompletionTexts[0] == kCompletionTextCount,
              "one text per CompletionText name");
