// The modal prompts: insert disk (a message box), part location, password,
// abort, overwrite and the extraction's error (dialog templates of the
// program's resources).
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
    SetTextOf(dialog, CompletionTexts[kTextProgramTitle]);
    SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), text);
    CenterWindow(dialog);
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
    if (message == WM_INITDIALOG) {
        CenterWindow(dialog);
        return TRUE;
    }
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
        CenterWindow(dialog);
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
        CenterWindow(dialog);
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

// A silent run shows no dialog: it counts as not shown, which cancels a text prompt.
INT_PTR RunDialog(int id, DLGPROC proc, LPARAM parameter = 0) {
    if (ctx.silent) return -1;
    return DialogBoxParamW((HINSTANCE)ctx.hInstance, MAKEINTRESOURCEW(id), (HWND)ctx.hwndMain, proc, parameter);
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
    char text[200];
    wsprintfA(text, "Please insert disk %d in drive %c:", (int)disk, (int)('A' + driveIndex));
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
    return FinishTextPrompt(RunDialog(IDD_VOLUME_PART, PartLocationProc), path, capacity);
}

void ReportForeignVolume(const char* path) {
    char text[kPathSize + 64];
    TextFormat(text, sizeof text, "%s belongs to another archive and is not used.", path);
    ShowMessage((HWND)ctx.hwndMain, text, CompletionTexts[0], MB_OK | MB_ICONEXCLAMATION);
}

int32_t AskPassword(const char* fileName, char* password, int32_t capacity) {
    TextCopy(ctx.dialogText, fileName, kDialogTextSize);
    ctx.promptCancelled = 0;
    int32_t result = FinishTextPrompt(RunDialog(IDD_PASSWORD, PasswordProc), password, capacity);
    // An empty password is no password tried.
    passwordGiven = result && password[0];
    // The typed password lives on only in the caller's buffer.
    SecureZeroMemory(ctx.dialogText, sizeof ctx.dialogText);
    return result;
}

int32_t AskAbort() { return RunDialog(IDD_ABORT, AbortProc) == IDC_ABORT_CANCEL ? 1 : 0; }

// /O= answers the question, and a silent run keeps the file.
int32_t AskOverwrite() {
    ctx.overwriteAnswer = 1;
    if (ctx.overwriteRule == kOverwriteAll) ctx.overwriteAnswer = 2;
    else if (ctx.overwriteRule == kOverwriteAsk && !keepAllExisting) RunDialog(IDD_OVERWRITE, OverwriteProc);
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
    INT_PTR answer = RunDialog(IDD_EXTRACT_ERROR, ExtractErrorProc, (LPARAM)text);
    if (answer == IDYES) return kAnswerYes;
    if (answer == IDNO) return kAnswerNo;
    return kAnswerCancel;
}

int32_t ShowExtractionError(const char* text) { return ShowErrorBox(nullptr, text); }

int32_t ReportCloseFailure(const char* path, const char* text) { return ShowErrorBox(path, text); }
