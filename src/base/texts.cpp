/*
 * Defines the wizard's and the completion page's constant texts, which other code picks by enum
 * name as array index. The include is needed for linking too: without its extern declarations
 * these const arrays would be local to this file.
 */
#include "base/ui.h"

// The texts stand in the order of their names in ui.h.
const char* const WizardTexts[] = {
    "Click 'Next' below to select the target directory",
    "Click 'Next' below to extract the files from the archive",
    "Destination Directory",
    "The archive will be extracted to the following directory:",
    "If you wish to extract the archive to a directory other than the one",
    "displayed above, enter the new directory name and its full path.",
    "Extracting Files",
    "Please wait while the files are extracted to the target folder.",
    " Extraction Canceled",
    " Extracting: %s",
    "An error occurred extracting %s (this file might currently be in use).  Would you like to try copying the file again?",
    "Extraction Error",
    "The data of %s is damaged.  Try again?",
    "%s cannot be extracted: compression method ",
};
// The array takes its length from its initializers, so a missing or extra text stops the build
// here: 14 texts against names 0 to 13. Two swapped texts still pass.
static_assert(sizeof WizardTexts / sizeof WizardTexts[0] == kWizardTextCount, "one text per WizardText name");

const char* const CompletionTexts[] = {
    "Ferrolix Self-Extracting Archive",
    "Extraction Complete",
    "The files have been successfully extracted from the archive.",
    "Select the 'Finish' button to close the archive and continue.",
};
// The count name stands last in its enum and so equals 4; a new name must go before it.
static_assert(sizeof CompletionTexts / sizeof CompletionTexts[0] == kCompletionTextCount,
              "one text per CompletionText name");
