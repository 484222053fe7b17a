// The modal prompts: insert disk (a message box), part location, password,
// abort, overwrite and the extraction's error (dialog templates built from
// the tables below).
//
// Every prompt is owned by the wizard window, or stands alone when there is
// none (an unattended run); none is made topmost, so that the user can go to
// another program (a password manager) and back. The part-location and
// password dialogs hand their text in and out through ctx.dialogText. In
// each template the texts come before the controls they describe, and the
// focus starts where the user types or on the safe answer.
#include "ui/wizard_win32.h"

#include <shlobj.h>

#include "base/text.h"
#include "container/container.h"
#include "extract/extract.h"
#include "resource.h"
#include "base/ui.h"

int32_t BrowseForFolder(HWND owner, const WCHAR* title, HWND target) {
    // MAX_PATH units, as both calls expect.
    WCHAR folder[MAX_PATH];
    folder[0] = 0;
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pszDisplayName = folder;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST items = SHBrowseForFolderW(&info);
    if (!items) return 0;
    int32_t chosen = SHGetPathFromIDListW(items, folder);
    if (chosen) SetWindowTextW(target, folder);
    ILFree(items);
    return chosen;
}

namespace {

// Answers given "to all" in this run: later questions of the kind are not
// asked again.
bool skipAllFailures = false;
bool keepAllExisting = false;

// The last password prompt, so that a second one for the same file says that
// the password given was wrong.
char lastPasswordFile[kDialogTextSize];
bool passwordGiven = false;

// Shared by the part-location and password dialogs: OK takes the edit box's
// text, Cancel marks the prompt cancelled; other commands are ignored.
BOOL EndTextDialog(HWND dialog, WORD command) {
    if (command == IDOK) {
        GetTextOf(GetDlgItem(dialog, IDC_DLG_EDIT), ctx.dialogText, kDialogTextSize);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (command == IDCANCEL) {
        ctx.promptCancelled = 1;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// Opens a dialog with its caption and text set and the focus in its edit box.
BOOL OpenWithText(HWND dialog, const char* text) {
    // The caption is the wizard's: the configured title, else the program's name.
    SetTextOf(dialog, ctx.cfgTitle[0] ? ctx.cfgTitle : CompletionTexts[kTextProgramTitle]);
    SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), text);
    HWND edit = GetDlgItem(dialog, IDC_DLG_EDIT);
    if (edit) {
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
    }
    return FALSE;  // the focus has been set
}

void BrowseForPart(HWND dialog) {
    if (!BrowseForFolder(dialog, L"Select the part's folder", GetDlgItem(dialog, IDC_DLG_EDIT))) return;
    SetFocus(GetDlgItem(dialog, IDOK));
}

INT_PTR CALLBACK PartLocationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetEditTextOf(GetDlgItem(dialog, IDC_DLG_EDIT), ctx.dialogText);
        // The part is named with the file it belongs to.
        char text[100 + kPathSize];
        TextFormatNumber(text, sizeof text, "Part %d of the archive ", ctx.promptPart);
        TextAppend(text, LastPathComponent(ctx.selfPath), sizeof text);
        TextAppend(text, " was not found.  Please enter its file or folder.",
                   sizeof text);
        return OpenWithText(dialog, text);
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_DLG_BROWSE) {
        BrowseForPart(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND) return EndTextDialog(dialog, LOWORD(wParam));
    return FALSE;
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        char text[kDialogTextSize + 100];
        bool again = passwordGiven && TextSame(lastPasswordFile, ctx.dialogText);
        TextCopy(lastPasswordFile, ctx.dialogText, sizeof lastPasswordFile);
        TextFormat(text, sizeof text, "The file %s is encrypted.  Please enter the decryption password.",
                   ctx.dialogText);
        if (again) {
            char wrong[kDialogTextSize + 100];
            TextCopy(wrong, "Wrong password.  ", sizeof wrong);
            TextAppend(wrong, text, sizeof wrong);
            TextCopy(text, wrong, sizeof text);
        }
        return OpenWithText(dialog, text);
    }
    if (message == WM_COMMAND) return EndTextDialog(dialog, LOWORD(wParam));
    return FALSE;
}

INT_PTR CALLBACK AbortProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    // Escape (IDCANCEL) is the safe answer: the extraction goes on.
    if (message == WM_COMMAND && (wParam == IDC_ABORT_CANCEL || wParam == IDC_ABORT_CONTINUE || wParam == IDCANCEL)) {
        EndDialog(dialog, wParam == IDC_ABORT_CANCEL ? IDC_ABORT_CANCEL : IDC_ABORT_CONTINUE);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK OverwriteProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        char text[kPathSize + 60];
        TextFormat(text, sizeof text, "The file \"%s\" already exists.  Overwrite it?", ctx.entryPath);
        SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), text);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (wParam) {
    case IDC_OVERWRITE_YES: ctx.overwriteAnswer = 0; break;
    case IDC_OVERWRITE_YES_ALL: ctx.overwriteAnswer = 2; break;
    case IDC_OVERWRITE_NO: ctx.overwriteAnswer = 1; break;
    case IDC_OVERWRITE_NO_ALL:
        ctx.overwriteAnswer = 1;
        keepAllExisting = true;
        break;
    case IDCANCEL:  // Cancel and Escape: the file is kept and the extraction stops
        ctx.overwriteAnswer = 1;
        StopExtraction(kStopUserCancel);
        break;
    default: return FALSE;
    }
    EndDialog(dialog, (INT_PTR)wParam);
    return TRUE;
}

INT_PTR CALLBACK ExtractErrorProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), (const char*)lParam);
        return TRUE;   // on Try Again, the default button
    }
    if (message == WM_COMMAND && (wParam == IDYES || wParam == IDNO || wParam == IDCANCEL ||
                                  wParam == IDC_ERROR_SKIP_ALL)) {
        if (wParam == IDC_ERROR_SKIP_ALL) skipAllFailures = true;
        EndDialog(dialog, wParam == IDC_ERROR_SKIP_ALL ? IDNO : (INT_PTR)wParam);
        return TRUE;
    }
    return FALSE;
}

// The prompts' dialog templates, built in memory from compact tables (the
// layout in dialog units, which scale with the dialog's font). In each
// dialog the texts come before the controls they describe; the creation
// order is the tab order.
enum { kPromptAbort, kPromptOverwrite, kPromptPart, kPromptPassword, kPromptError };

// Kinds of control: the window style, and the class as the predefined atom of
// a template (0x80 button, 0x81 edit, 0x82 static).
enum { kItemIcon, kItemLabel, kItemText, kItemDefault, kItemButton, kItemEdit, kItemPassword };
const DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
const DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
const DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
const DWORD kItemStyles[] = {SS_ICON | WS_CHILD | WS_VISIBLE, kLabelStyle, kLabelStyle | SS_NOPREFIX,
                             kButtonStyle | BS_DEFPUSHBUTTON, kButtonStyle, kEditStyle, kEditStyle | ES_PASSWORD};
const uint8_t kItemClasses[] = {0x82, 0x82, 0x82, 0x80, 0x80, 0x81, 0x81};

struct PromptDialog {
    uint16_t cx;
    uint8_t cy, count;
};
struct PromptItem {
    uint16_t cx;
    uint8_t x, y, cy, kind;
    int8_t id;                   // -1: IDC_STATIC_TEXT, never addressed
};

const PromptDialog kPromptDialogs[] = {{228, 103, 5}, {290, 72, 6}, {227, 80, 5}, {227, 76, 4}, {250, 82, 5}};
const PromptItem kPromptItems[] = {
    // Abort: an icon, the question, Continue (the default) and Cancel.
    {18, 11, 10, 20, kItemIcon, -1},
    {173, 45, 16, 14, kItemLabel, -1},
    {210, 12, 45, 30, kItemLabel, -1},
    {50, 50, 80, 14, kItemDefault, IDC_ABORT_CONTINUE},
    {50, 133, 80, 14, kItemButton, IDC_ABORT_CANCEL},
    // Overwrite: five lines for a path as long as paths go.
    {274, 8, 7, 40, kItemText, IDC_DLG_TEXT},
    {50, 8, 52, 14, kItemDefault, IDC_OVERWRITE_YES},
    {50, 64, 52, 14, kItemButton, IDC_OVERWRITE_YES_ALL},
    {50, 120, 52, 14, kItemButton, IDC_OVERWRITE_NO},
    {50, 176, 52, 14, kItemButton, IDC_OVERWRITE_NO_ALL},
    {50, 232, 52, 14, kItemButton, IDCANCEL},
    // The part prompt takes a file or the folder that holds it; Browse picks a folder.
    {210, 8, 7, 30, kItemText, IDC_DLG_TEXT},
    {154, 8, 40, 14, kItemEdit, IDC_DLG_EDIT},
    {50, 168, 40, 14, kItemButton, IDC_DLG_BROWSE},
    {50, 112, 62, 14, kItemDefault, IDOK},
    {50, 168, 62, 14, kItemButton, IDCANCEL},
    // Password.
    {210, 8, 7, 26, kItemText, IDC_DLG_TEXT},
    {210, 8, 36, 14, kItemPassword, IDC_DLG_EDIT},
    {50, 112, 58, 14, kItemDefault, IDOK},
    {50, 168, 58, 14, kItemButton, IDCANCEL},
    // A file that could not be extracted: try it again, skip it, skip every
    // later one that fails, or stop.
    {234, 8, 7, 48, kItemText, IDC_DLG_TEXT},
    {54, 8, 62, 14, kItemDefault, IDYES},
    {54, 68, 62, 14, kItemButton, IDNO},
    {54, 128, 62, 14, kItemButton, IDC_ERROR_SKIP_ALL},
    {54, 188, 62, 14, kItemButton, IDCANCEL},
};
// Each dialog's caption, then the texts of its items but the icon, in table
// order. The part and password prompts take the wizard's caption when they
// open.
const char kPromptTexts[] =
    "Abort Extraction\0The archive has not yet been fully extracted.\0"
    "If you would really like to cancel the extraction, press 'Cancel' below.  If you would like to continue the "
    "extraction, press 'Continue'.\0&Continue\0Ca&ncel\0"
    "Confirm Overwrite\0\0&Yes\0Yes to &All\0&No\0N&o to All\0Cancel\0"
    "\0\0\0B&rowse...\0&OK\0Cancel\0"
    "\0\0\0&OK\0Cancel\0"
    "Extraction Error\0\0&Try Again\0&Skip\0Skip &All\0Cancel";

// One text of kPromptTexts (ASCII) as a template's UTF-16 string; text moves past it.
WORD* PutText(WORD* out, const char*& text) {
    do *out++ = (uint8_t)*text; while (*text++);
    return out;
}

// A silent run shows no dialog: it counts as not shown, which cancels a text prompt.
INT_PTR RunDialog(int which, DLGPROC proc, LPARAM parameter = 0) {
    if (ctx.silent) return -1;
    // The longest template (the abort prompt) takes about 700 bytes.
    DWORD buffer[512];
    const PromptItem* item = kPromptItems;
    const char* text = kPromptTexts;
    // The templates before the one asked for are built too, over each other:
    // that walks the tables to its items and texts.
    for (int d = 0; d <= which; d++) {
        const PromptDialog& dialog = kPromptDialogs[d];
        WORD* out = (WORD*)buffer;
        // DLGTEMPLATE: style (centred on the screen's work area), extended
        // style, item count, x, y, cx, cy; then no menu, the standard class,
        // the caption, and (DS_SETFONT) the font.
        *(DWORD*)out = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
        out[2] = out[3] = out[5] = out[6] = out[9] = out[10] = 0;
        out[4] = dialog.count;
        out[7] = dialog.cx;
        out[8] = dialog.cy;
        out = PutText(out + 11, text);
        *out++ = 8;
        const char* face = "MS Sans Serif";
        out = PutText(out, face);
        for (int i = 0; i < dialog.count; i++, item++) {
            // DLGITEMTEMPLATE, on a 4-byte boundary: style, extended style,
            // x, y, cx, cy, id; the class atom, the text, no creation data.
            out = (WORD*)(((UINT_PTR)out + 3) & ~(UINT_PTR)3);
            *(DWORD*)out = kItemStyles[item->kind];
            out[2] = out[3] = 0;
            out[4] = item->x;
            out[5] = item->y;
            out[6] = item->cx;
            out[7] = item->cy;
            out[8] = (WORD)item->id;
            out[9] = 0xFFFF;
            out[10] = kItemClasses[item->kind];
            out += 11;
            if (item->kind == kItemIcon) {
                *out++ = 0xFFFF;   // the program's icon, by its resource number
                *out++ = IDI_SFX;
            } else {
                out = PutText(out, text);
            }
            *out++ = 0;
        }
    }
    return DialogBoxIndirectParamW((HINSTANCE)ctx.hInstance, (LPCDLGTEMPLATEW)buffer, (HWND)ctx.hwndMain, proc,
                                   parameter);
}

// The text prompts' common end. A dialog that could not be shown at all counts
// as cancelled: the callers would otherwise ask again for ever.
int32_t FinishTextPrompt(INT_PTR shown, char* out, int32_t capacity) {
    if (shown == -1 || shown == 0) ctx.promptCancelled = 1;
    if (ctx.promptCancelled) {
        ctx.cancelFlag = 1;
        return 0;
    }
    TextCopy(out, ctx.dialogText, capacity);
    return 1;
}

}  // namespace

int32_t AskInsertDisk(int32_t disk, int32_t driveIndex) {
    char text[64], drive[3] = {(char)('A' + driveIndex), ':', 0};
    TextFormatNumber(text, sizeof text, "Please insert disk %d in drive ", disk);
    TextAppend(text, drive, sizeof text);
    if (ShowMessage((HWND)ctx.hwndMain, text, CompletionTexts[0], MB_OKCANCEL) == IDCANCEL) {
        ctx.cancelFlag = 1;
        return 0;
    }
    return 1;
}

int32_t AskPartLocation(char* path, int32_t capacity, int32_t part) {
    TextCopy(ctx.dialogText, path, kDialogTextSize);
    ctx.promptPart = part;
    ctx.promptCancelled = 0;
    return FinishTextPrompt(RunDialog(kPromptPart, PartLocationProc), path, capacity);
}

void ReportForeignVolume(const char* path) {
    char text[kPathSize + 64];
    TextFormat(text, sizeof text, "%s belongs to another archive and is not used.", path);
    ShowMessage((HWND)ctx.hwndMain, text, CompletionTexts[0], MB_OK | MB_ICONEXCLAMATION);
}

int32_t AskPassword(const char* fileName, char* password, int32_t capacity) {
    TextCopy(ctx.dialogText, fileName, kDialogTextSize);
    ctx.promptCancelled = 0;
    int32_t result = FinishTextPrompt(RunDialog(kPromptPassword, PasswordProc), password, capacity);
    // An empty password is no password tried.
    passwordGiven = result && password[0];
    // The typed password lives on only in the caller's buffer.
    SecureZeroMemory(ctx.dialogText, sizeof ctx.dialogText);
    return result;
}

int32_t AskAbort() { return RunDialog(kPromptAbort, AbortProc) == IDC_ABORT_CANCEL ? 1 : 0; }

// /O= answers the question, and a silent run keeps the file.
int32_t AskOverwrite() {
    ctx.overwriteAnswer = 1;
    if (ctx.overwriteRule == kOverwriteAll) ctx.overwriteAnswer = 2;
    else if (ctx.overwriteRule == kOverwriteAsk && !keepAllExisting) RunDialog(kPromptOverwrite, OverwriteProc);
    if (ctx.overwriteAnswer == 1) NoteEntryKept();
    return ctx.overwriteAnswer;
}

// The error box for the entry in hand, or (closedPath) for an earlier one
// whose close failed. Inlined: a stub without the closers keeps one copy.
__attribute__((always_inline)) static inline int32_t ShowErrorBox(const char* closedPath, const char* text) {
    if (kClosersBuilt && closedPath) NoteEntryFailedAtClose(closedPath, text);
    else NoteEntryFailed(text);
    LogMessage(text);
    // A silent run skips the file, as after Skip All.
    if (skipAllFailures || ctx.silent) return kAnswerNo;
    INT_PTR answer = RunDialog(kPromptError, ExtractErrorProc, (LPARAM)text);
    if (answer == IDYES) return kAnswerYes;
    if (answer == IDNO) return kAnswerNo;
    return kAnswerCancel;
}

int32_t ShowExtractionError(const char* text) { return ShowErrorBox(nullptr, text); }

int32_t ReportCloseFailure(const char* path, const char* text) { return ShowErrorBox(path, text); }
