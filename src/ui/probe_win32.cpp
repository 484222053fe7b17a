// Test builds only (SFX_TEXT_PROBE; the shipped stub has none of this): the
// wizard window measures the text of a control of this process for the test
// driver, in the control's own font. A font is an object of the process that
// made it: the driver, another process, cannot select it.
//
// WM_SFX_TEXT_PROBE: wParam the control; lParam DrawTextW's flags (low word;
// 0: the lines of a multi-line box) and the width to lay the text out in
// (high word). The answer: kProbeAnswered | height << 16 | width of what the
// text needs; 0 from a build without the probe.
#ifdef SFX_TEXT_PROBE
#include "ui/wizard_win32.h"

LRESULT ProbeTextExtent(HWND control, LPARAM request) {
    WCHAR text[2048];
    int n = GetWindowTextW(control, text, 2048);
    UINT flags = LOWORD(request);
    RECT need = {0, 0, HIWORD(request), 0};
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(control, WM_GETFONT, 0, 0));
    if (flags) {
        DrawTextW(dc, text, n, &need, flags | DT_CALCRECT);
    } else {
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        need.right = 0;
        need.bottom = (LONG)SendMessageW(control, EM_GETLINECOUNT, 0, 0) * tm.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return kProbeAnswered | (need.bottom & 0x7FFF) << 16 | (need.right & 0xFFFF);
}
#endif
