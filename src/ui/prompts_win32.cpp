// The modal prompts: insert disk (a message box), part location, password,
// abort and overwrite (dialog templates of the program's resources).
//
// Every prompt is owned by the wizard window, or stands alone when there is
// none (an unattended run). The part-location and password dialogs hand their
// text in and out through ctx.dialogText.
#include "ui/wizard_win32.h"

#include "base/text.h"
#include "resource.h"
#include "base/ui.h"

namespace {

void MakeTopmost(HWND dialog) {
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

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

INT_PTR CALLBACK PartLocationProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        char text[100];
        TextFormatNumber(text, sizeof text, "Please enter the location of part %d of the archive.",
                         ctx.promptPart);
        SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), text);
        SetEditTextOf(GetDlgItem(dialog, IDC_DLG_EDIT), ctx.dialogText);
        CenterWindow(dialog);
        MakeTopmost(dialog);
        return TRUE;   // the dialog manager focuses the first tab stop, OK
    }
    if (message == WM_COMMAND) return EndTextDialog(dialog, LOWORD(wParam));
    return FALSE;
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        char text[kDialogTextSize + 80];
        TextFormat(text, sizeof text, "The file %s is encrypted.  Please enter the decryption password.",
                   ctx.dialogText);
        SetTextOf(GetDlgItem(dialog, IDC_DLG_TEXT), text);
        SetFocus(GetDlgItem(dialog, IDC_DLG_EDIT));
        CenterWindow(dialog);
        MakeTopmost(dialog);
        return FALSE;  // the focus has been set
    }
    if (message == WM_COMMAND) return EndTextDialog(dialog, LOWORD(wParam));
    return FALSE;
}

INT_PTR CALLBACK AbortProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        CenterWindow(dialog);
        MakeTopmost(dialog);
        return TRUE;
    }
    // The whole wParam: Escape (IDCANCEL) matches neither button and does nothing.
    if (message == WM_COMMAND && (wParam == IDC_ABORT_CANCEL || wParam == IDC_ABORT_CONTINUE)) {
        EndDialog(dialog, (INT_PTR)wParam);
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
    default: return FALSE;   // Escape does nothing
    }
    EndDialog(dialog, (INT_PTR)wParam);
    return TRUE;
}

// A silent run shows no dialog: it counts as not shown, which cancels a text prompt.
INT_PTR RunDialog(int id, DLGPROC proc) {
    if (ctx.silent) return -1;
    return DialogBoxParamW((HINSTANCE)ctx.hInstance, MAKEINTRESOURCEW(id), (HWND)ctx.hwndMain, proc, 0);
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
    // The typed password lives on only in the caller's buffer.
    SecureZeroMemory(ctx.dialogText, sizeof ctx.dialogText);
    return result;
}

int32_t AskAbort() { return RunDialog(IDD_ABORT, AbortProc) == IDC_ABORT_CANCEL ? 1 : 0; }

// /O= answers the question, and a silent run keeps the file.
int32_t AskOverwrite() {
    ctx.overwriteAnswer = 1;
    if (ctx.overwriteRule == kOverwriteAll) ctx.overwriteAnswer = 2;
    else if (ctx.overwriteRule == kOverwriteAsk) RunDialog(IDD_OVERWRITE, OverwriteProc);
    if (ctx.overwriteAnswer == 1) NoteEntryKept();
    return ctx.overwriteAnswer;
}
