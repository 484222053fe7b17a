// wizdriver: starts a program under test and plays a script of user actions
// against its windows, under Wine or Windows.
//
//   wizdriver.exe SCRIPT
//
// SCRIPT has one command per line; words are separated by blanks and a word
// in double quotes may hold blanks (no escapes). Lines starting with # are
// comments. A window is named by WIN: the word `wizard` (the wizard's window
// class) or the caption of a dialog or message box. Only visible top-level
// windows of the started process count, so several scripts may run at once
// on one display. The script is UTF-8; control texts and environment values
// are set (and texts read) as UTF-16.
//
//   env NAME VALUE | unsetenv NAME | cwd DIR     set up, before start
//   start EXE [ARG...]                           start the program; its command line is
//                                                EXE quoted, then the ARGs as written
//                                                (a quoted ARG goes in without its quotes)
//   startline EXE REST                           the same with REST, the rest of the
//                                                script line, as it stands (quotes kept)
//   nowindows                                    fail if it ever shows a window
//   wait WIN | waitnew WIN | gone WIN            wait for a window (a new one), or its end
//   click WIN ID                                 press a button (BM_CLICK)
//   key WIN return|escape                        a key sent to the window itself
//   close WIN                                    a close request (WM_CLOSE)
//   quit                                         a quit message to the program's thread
//   settext WIN ID TEXT                          put TEXT into an edit box
//   expect WIN ID TEXT                           wait until the control shows TEXT (a
//                                                button's & accelerator marks left out)
//   expectsub WIN TEXT                           wait until a static text contains TEXT
//   hidden WIN ID                                wait until the control is not visible
//   icon WIN RRGGBB                              wait until the dialog's first icon
//                                                control shows that colour in its centre
//   moving WIN ID                                wait until the progress bar ID shows part of
//                                                the work done and part to do
//   exit CODE                                    wait for the end; compare the exit code
//   signal PATH | waitfile PATH                  meet the calling script: make a file
//                                                (holding the wizard's screen rectangle
//                                                and X window: "x y width height xid"),
//                                                wait for one
//   move WIN X Y                                 move a window (out of a screenshot's way)
//   layout WIN [texts]                           fail unless every visible control lies inside
//                                                its parent, overlaps no other and shows its
//                                                whole text where it can be measured (by the
//                                                stub's test build, or from a font this
//                                                process can read); with "texts", also unless
//                                                some text was measured
//   focus WIN ID                                 wait until the control has the keyboard focus
//   readback WIN FILE                            wait until what a screen reader reads of the
//                                                window, one line per visible control in the
//                                                order it meets them (the tab order), is FILE
//
// Every wait is a bounded poll (WIZDRIVER_TIMEOUT seconds, default 60). On a
// failure the driver names the command, lists the program's windows, ends the
// program and exits with 1.
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kWizardClass[] = "Ferrolix Self-Extracting Archive";

PROCESS_INFORMATION child = {};
bool started = false;
bool noWindows = false;
std::string workDir;
int lineNumber = 0;
std::string currentLine;
DWORD timeoutMs = 60000;
std::map<std::string, HWND> lastSeen;

struct Search {
    std::string target;
    std::vector<HWND> found;
};

// Control texts travel as UTF-16 (WM_GETTEXT and WM_SETTEXT of the wide API)
// and stand in the script as UTF-8, so that a check sees every character the
// control shows, whatever the ANSI code page.
std::string TextOf(HWND w) {
    WCHAR wide[2048];
    char buf[3 * 2048];
    wide[0] = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, 2048, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, NULL);
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, buf, sizeof buf, NULL, NULL)) buf[0] = 0;
    return buf;
}

std::string ClassOf(HWND w);

// The text as a screen reader reads it: in a button, and in a static text
// that shows accelerators, an & only underlines the letter after it ("&&"
// is one &).
std::string ShownText(HWND w) {
    std::string text = TextOf(w), cls = ClassOf(w);
    LONG style = GetWindowLongA(w, GWL_STYLE);
    bool marks = _stricmp(cls.c_str(), "Button") == 0 || (_stricmp(cls.c_str(), "Static") == 0 && !(style & SS_NOPREFIX));
    if (!marks) return text;
    std::string shown;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size()) i++;
        shown += text[i];
    }
    return shown;
}

std::vector<WCHAR> WideOf(const std::string& text) {
    std::vector<WCHAR> wide(text.size() + 1);
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide.data(), (int)wide.size()))
        wide[0] = 0;
    return wide;
}

void SetTextOf(HWND w, const std::string& text) {
    SendMessageW(w, WM_SETTEXT, 0, (LPARAM)WideOf(text).data());
}

std::string ClassOf(HWND w) {
    char buf[256];
    buf[0] = 0;
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

bool OwnedByChild(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return started && pid == child.dwProcessId;
}

bool Matches(HWND w, const std::string& target) {
    if (!IsWindowVisible(w) || !OwnedByChild(w)) return false;
    std::string cls = ClassOf(w);
    if (target == "wizard") return cls == kWizardClass;
    return cls == "#32770" && TextOf(w) == target;
}

BOOL CALLBACK Collect(HWND w, LPARAM p) {
    Search* s = (Search*)p;
    if (Matches(w, s->target)) s->found.push_back(w);
    return TRUE;
}

HWND FindTarget(const std::string& target) {
    Search s;
    s.target = target;
    EnumWindows(Collect, (LPARAM)&s);
    return s.found.empty() ? NULL : s.found[0];
}

BOOL CALLBACK ListOne(HWND w, LPARAM) {
    if (OwnedByChild(w) && IsWindowVisible(w))
        fprintf(stderr, "  window %p class \"%s\" caption \"%s\"\n", (void*)w, ClassOf(w).c_str(),
                TextOf(w).c_str());
    return TRUE;
}

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    fprintf(stderr, "wizdriver: line %d: %s: %s %s\n", lineNumber, currentLine.c_str(), what, detail.c_str());
    if (started) {
        fprintf(stderr, "visible windows of the program:\n");
        EnumWindows(ListOne, 0);
        TerminateProcess(child.hProcess, 99);
    }
    exit(1);
}

bool ChildExited() { return started && WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0; }

BOOL CALLBACK AnyVisible(HWND w, LPARAM p) {
    if (OwnedByChild(w) && IsWindowVisible(w)) *(bool*)p = true;
    return TRUE;
}

void CheckNoWindows() {
    if (!noWindows) return;
    bool any = false;
    EnumWindows(AnyVisible, (LPARAM)&any);
    if (any) Fail("the program showed a window");
}

// Polls cond every 20 ms until it holds or the time is up.
template <class F> bool Poll(F cond) {
    DWORD start = GetTickCount();
    for (;;) {
        if (cond()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
}

HWND NeedWindow(const std::string& target) {
    HWND w = NULL;
    if (!Poll([&] {
            w = FindTarget(target);
            return w != NULL || ChildExited();
        }) || !w)
        Fail("no such window", target);
    lastSeen[target] = w;
    return w;
}

HWND NeedControl(const std::string& target, int id) {
    HWND w = NeedWindow(target);
    HWND c = NULL;
    if (!Poll([&] {
            c = GetDlgItem(w, id);
            return c && IsWindowVisible(c) && IsWindowEnabled(c);
        }))
        Fail("no visible, enabled control", std::to_string(id));
    return c;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            w = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        words.push_back(w);
    }
    return words;
}

BOOL CALLBACK CollectStatics(HWND w, LPARAM p) {
    if (_stricmp(ClassOf(w).c_str(), "Static") == 0) *(std::string*)p += ShownText(w) + "\n";
    return TRUE;
}

// A dialog's first icon control (SS_ICON).
BOOL CALLBACK FirstIconControl(HWND w, LPARAM p) {
    if (_stricmp(ClassOf(w).c_str(), "Static") != 0 || (GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
        return TRUE;
    *(HWND*)p = w;
    return FALSE;
}

// The colour on the screen at the centre of a window, as RRGGBB. (Icon
// handles of another process cannot be read under Wine; what is drawn can.)
std::string CentreColour(HWND w) {
    RECT r;
    if (!w || !GetWindowRect(w, &r)) return "(no window)";
    HDC screen = GetDC(NULL);
    COLORREF c = GetPixel(screen, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ReleaseDC(NULL, screen);
    char buf[8];
    snprintf(buf, sizeof buf, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// A progress bar between its ends: a progress control's position, else what
// is drawn, where the done part's colour at the left end differs from the
// rest's at the right end (inside the client area's own frame of 1 pixel).
bool BarBetweenEnds(HWND bar, std::string* seen) {
    if (_stricmp(ClassOf(bar).c_str(), "msctls_progress32") == 0) {
        // The range by its two ends: no pointer goes to the other process.
        int pos = (int)SendMessageA(bar, PBM_GETPOS, 0, 0);
        int low = (int)SendMessageA(bar, PBM_GETRANGE, TRUE, 0), high = (int)SendMessageA(bar, PBM_GETRANGE, FALSE, 0);
        *seen = std::to_string(pos) + " of " + std::to_string(low) + ".." + std::to_string(high);
        return pos > low && pos < high;
    }
    RECT r;
    if (!GetClientRect(bar, &r) || r.right < 8) return false;
    POINT a = {r.left + 2, r.bottom / 2}, b = {r.right - 3, r.bottom / 2};
    ClientToScreen(bar, &a);
    ClientToScreen(bar, &b);
    HDC screen = GetDC(NULL);
    COLORREF left = GetPixel(screen, a.x, a.y), right = GetPixel(screen, b.x, b.y);
    ReleaseDC(NULL, screen);
    char buf[64];
    snprintf(buf, sizeof buf, "%06lX at the left end, %06lX at the right", (unsigned long)left, (unsigned long)right);
    *seen = buf;
    return left != right;
}

// What a screen reader takes from a control: its role, from the class and
// style as the system's accessibility layer maps the standard controls.
std::string RoleOf(HWND w) {
    std::string cls = ClassOf(w);
    LONG style = GetWindowLongA(w, GWL_STYLE);
    if (_stricmp(cls.c_str(), "Button") == 0) {
        LONG type = style & BS_TYPEMASK;
        if (type == BS_DEFPUSHBUTTON) return "default button";
        if (type == BS_PUSHBUTTON) return "button";
        if (type == BS_GROUPBOX) return "group";
        return "check box";
    }
    if (_stricmp(cls.c_str(), "Edit") == 0)
        return (style & ES_PASSWORD) ? "password edit" : (style & ES_READONLY) ? "read-only edit" : "edit";
    if (_stricmp(cls.c_str(), "Static") == 0) {
        LONG type = style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP) return "graphic";
        if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) return "frame";
        if (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME) return "frame";
        return "text";
    }
    if (_stricmp(cls.c_str(), "msctls_progress32") == 0) return "progress bar";
    return "other " + cls;
}

struct ReadBack {
    HWND focus;
    std::string lines, label;
};

// One line per visible control, in the order of the window's children (the
// order of the tab key and of a screen reader): the role, the text as read,
// for a box the label that names it (the text just before it), "tab" for a
// tab stop, "focus" for the control with the keyboard focus.
BOOL CALLBACK ReadOne(HWND w, LPARAM p) {
    ReadBack* r = (ReadBack*)p;
    if (!IsWindowVisible(w)) return TRUE;
    std::string role = RoleOf(w), text = ShownText(w);
    // A progress bar is read by its value, in per cent of its range.
    if (role == "progress bar") {
        LRESULT low = SendMessageA(w, PBM_GETRANGE, TRUE, 0), high = SendMessageA(w, PBM_GETRANGE, FALSE, 0);
        LRESULT pos = SendMessageA(w, PBM_GETPOS, 0, 0);
        text = std::to_string(high > low ? (pos - low) * 100 / (high - low) : 0) + "%";
    }
    std::string line = role + " \"" + text + "\"";
    bool box = role.find("edit") != std::string::npos || role == "progress bar";
    if (box) line += " label \"" + r->label + "\"";
    if (GetWindowLongA(w, GWL_STYLE) & WS_TABSTOP) line += " tab";
    if (w == r->focus) line += " focus";
    r->lines += line + "\n";
    r->label = role == "text" ? text : "";
    return TRUE;
}

// The control with the keyboard focus in the program's thread.
HWND FocusOfChild() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(child.dwThreadId, &info) ? info.hwndFocus : NULL;
}

std::string ReadWindow(HWND w) {
    ReadBack r = {};
    r.focus = FocusOfChild();
    EnumChildWindows(w, ReadOne, (LPARAM)&r);
    return r.lines;
}

struct Placed {
    HWND w;
    RECT r;                      // in the window's client coordinates
};

BOOL CALLBACK CollectPlaced(HWND w, LPARAM p) {
    if (!IsWindowVisible(w)) return TRUE;
    Placed placed = {w, {}};
    GetWindowRect(w, &placed.r);
    MapWindowPoints(NULL, GetAncestor(w, GA_ROOT), (POINT*)&placed.r, 2);
    ((std::vector<Placed>*)p)->push_back(placed);
    return TRUE;
}

std::string Describe(HWND w) { return ClassOf(w) + " \"" + ShownText(w) + "\""; }

// What does not fit: a control outside its parent's client area or over
// another, or a text (static or button) that needs more room than its
// control has, measured as the control draws it: its own font (the font
// object is the program's, so its description is taken from it and made
// again here), word breaks, a button's margins. Empty when all fits.
// The test build's probe (src/ui/probe_win32.cpp).
const UINT kTextProbe = WM_USER + 600;
const LRESULT kProbeAnswered = (LRESULT)0x80000000u;
int measured;                    // texts measured by the last Misfits

std::string Misfits(HWND window) {
    HWND wizard = FindTarget("wizard");
    measured = 0;
    std::vector<Placed> all;
    EnumChildWindows(window, CollectPlaced, (LPARAM)&all);
    std::string bad;
    for (size_t i = 0; i < all.size(); i++) {
        const Placed& a = all[i];
        HWND parent = GetParent(a.w);
        RECT inside;
        GetClientRect(parent, &inside);
        MapWindowPoints(parent, window, (POINT*)&inside, 2);
        RECT both;
        if (!IntersectRect(&both, &a.r, &inside) || !EqualRect(&both, &a.r)) bad += Describe(a.w) + " leaves its parent\n";
        for (size_t j = i + 1; j < all.size(); j++)
            if (GetParent(all[j].w) == parent && IntersectRect(&both, &a.r, &all[j].r))
                bad += Describe(a.w) + " overlaps " + Describe(all[j].w) + "\n";
        std::string cls = ClassOf(a.w);
        LONG style = GetWindowLongA(a.w, GWL_STYLE);
        bool button = _stricmp(cls.c_str(), "Button") == 0, text = RoleOf(a.w) == "text";
        // A box of lines without a scroll bar shows all of them.
        bool lines = RoleOf(a.w) == "read-only edit" && (style & ES_MULTILINE) && !(style & WS_VSCROLL);
        // A text that ends in an ellipsis when it is too long is meant to.
        if (text && (style & SS_ELLIPSISMASK)) continue;
        if (!button && !text && !lines) continue;
        WCHAR wide[2048];
        int n = GetWindowTextW(a.w, wide, 2048);
        if (n == 0) continue;
        RECT client;
        GetClientRect(a.w, &client);
        // A push button's text has a frame of a few pixels on each side.
        int margin = button ? 2 * GetSystemMetrics(SM_CXEDGE) + 2 : 0;
        RECT need = {0, 0, client.right - 2 * margin, 0};
        UINT flags = DT_CALCRECT | (button ? DT_SINGLELINE : DT_WORDBREAK | DT_EXPANDTABS);
        if ((style & SS_NOPREFIX) && text) flags |= DT_NOPREFIX;
        // A font is an object of the process that made it: the test build of
        // the stub measures in its own process what the text needs
        // (WM_SFX_TEXT_PROBE, its wizard window).
        LRESULT probe = wizard ? SendMessageW(wizard, kTextProbe, (WPARAM)a.w, MAKELPARAM(lines ? 0 : flags, need.right))
                               : 0;
        if (probe & kProbeAnswered) {
            need.right = (LONG)(probe & 0xFFFF);
            need.bottom = (LONG)((probe >> 16) & 0x7FFF);
            measured++;
        } else {
            // Else from the font, where this process can read it (not under
            // Wine, nor on Windows: ui_tests.exe measures every page's texts
            // in the program's own process).
            LOGFONTW lf;
            HFONT font = (HFONT)SendMessageW(a.w, WM_GETFONT, 0, 0);
            if (!font || GetObjectW(font, sizeof lf, &lf) != sizeof lf) continue;
            HDC dc = GetDC(a.w);
            HFONT own = CreateFontIndirectW(&lf);
            HGDIOBJ old = SelectObject(dc, own);
            if (lines) {
                TEXTMETRICW tm;
                GetTextMetricsW(dc, &tm);
                need.bottom = (LONG)SendMessageW(a.w, EM_GETLINECOUNT, 0, 0) * tm.tmHeight;
                need.right = 0;
            } else {
                DrawTextW(dc, wide, n, &need, flags);
            }
            SelectObject(dc, old);
            DeleteObject(own);
            ReleaseDC(a.w, dc);
            measured++;
        }
        if (need.right > client.right - 2 * margin || need.bottom > client.bottom)
            bad += Describe(a.w) + " needs " + std::to_string(need.right) + " x " + std::to_string(need.bottom) +
                   ", has " + std::to_string(client.right - 2 * margin) + " x " + std::to_string(client.bottom) + "\n";
    }
    return bad;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) Fail("cannot read", path);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    return text;
}

// The command line goes through the wide API too, so that a switch may name a
// folder beyond the ANSI code page.
void Start(const std::string& exe, const std::string& tail) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"" + tail;
    std::vector<WCHAR> line = WideOf(cmd), wideExe = WideOf(exe), dir = WideOf(workDir);
    if (!CreateProcessW(wideExe.data(), line.data(), NULL, NULL, FALSE, 0, NULL,
                        workDir.empty() ? NULL : dir.data(), &si, &child))
        Fail("cannot start", exe);
    started = true;
    WaitForInputIdle(child.hProcess, 10000);
}

void WaitExit(int expected) {
    if (!Poll([&] {
            CheckNoWindows();
            return ChildExited();
        }))
        Fail("the program did not end");
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    if ((int)code != expected) Fail("exit code", std::to_string(code));
}

void Run(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    auto arg = [&](size_t i) -> const std::string& {
        if (i >= w.size()) Fail("missing argument");
        return w[i];
    };
    CheckNoWindows();
    if (op == "env") {
        SetEnvironmentVariableW(WideOf(arg(1)).data(), WideOf(arg(2)).data());
    } else if (op == "unsetenv") {
        SetEnvironmentVariableA(arg(1).c_str(), NULL);
    } else if (op == "cwd") {
        workDir = arg(1);
    } else if (op == "start") {
        std::string tail;
        for (size_t i = 2; i < w.size(); i++) tail += " " + w[i];
        Start(arg(1), tail);
    } else if (op == "startline") {
        // The rest behind "startline EXE", blanks included, goes in unchanged.
        size_t at = currentLine.find(arg(1), currentLine.find("startline") + 9);
        Start(arg(1), currentLine.substr(at + arg(1).size()));
    } else if (op == "nowindows") {
        noWindows = true;
    } else if (op == "wait") {
        NeedWindow(arg(1));
    } else if (op == "waitnew") {
        HWND old = lastSeen.count(arg(1)) ? lastSeen[arg(1)] : NULL;
        HWND w = NULL;
        if (!Poll([&] {
                w = FindTarget(arg(1));
                return (w && w != old) || ChildExited();
            }) || !w || w == old)
            Fail("no new window", arg(1));
        lastSeen[arg(1)] = w;
    } else if (op == "gone") {
        if (!Poll([&] { return FindTarget(arg(1)) == NULL; })) Fail("window still there", arg(1));
    } else if (op == "click") {
        PostMessageA(NeedControl(arg(1), atoi(arg(2).c_str())), BM_CLICK, 0, 0);
    } else if (op == "key") {
        WPARAM vk = arg(2) == "return" ? VK_RETURN : arg(2) == "escape" ? VK_ESCAPE : 0;
        if (!vk) Fail("unknown key");
        PostMessageA(NeedWindow(arg(1)), WM_KEYDOWN, vk, 1);
    } else if (op == "close") {
        PostMessageA(NeedWindow(arg(1)), WM_CLOSE, 0, 0);
    } else if (op == "quit") {
        if (!started || !PostThreadMessageA(child.dwThreadId, WM_QUIT, 0, 0)) Fail("cannot post");
    } else if (op == "settext") {
        SetTextOf(NeedControl(arg(1), atoi(arg(2).c_str())), arg(3));
    } else if (op == "expect") {
        std::string seen;
        if (!Poll([&] {
                HWND w = FindTarget(arg(1));
                HWND c = w ? GetDlgItem(w, atoi(arg(2).c_str())) : NULL;
                seen = c ? ShownText(c) : "(no control)";
                return seen == arg(3);
            }))
            Fail("control shows", "\"" + seen + "\"");
    } else if (op == "expectsub") {
        std::string seen;
        if (!Poll([&] {
                HWND w = FindTarget(arg(1));
                seen.clear();
                if (w) EnumChildWindows(w, CollectStatics, (LPARAM)&seen);
                return seen.find(arg(2)) != std::string::npos;
            }))
            Fail("texts shown", "\"" + seen + "\"");
    } else if (op == "hidden") {
        HWND w = NeedWindow(arg(1));
        if (!Poll([&] {
                HWND c = GetDlgItem(w, atoi(arg(2).c_str()));
                return !c || !IsWindowVisible(c);
            }))
            Fail("control is visible");
    } else if (op == "icon") {
        std::string seen;
        if (!Poll([&] {
                HWND w = FindTarget(arg(1)), control = NULL;
                if (w) EnumChildWindows(w, FirstIconControl, (LPARAM)&control);
                seen = CentreColour(control);
                return seen == arg(2);
            }))
            Fail("icon shows", seen);
    } else if (op == "moving") {
        HWND bar = NeedControl(arg(1), atoi(arg(2).c_str()));
        std::string seen = "(not drawn)";
        if (!Poll([&] { return BarBetweenEnds(bar, &seen) || ChildExited(); }) || ChildExited())
            Fail("the bar does not move", seen);
    } else if (op == "signal") {
        // Written under another name and renamed, so the file appears complete.
        std::string temp = arg(1) + ".part";
        FILE* f = fopen(temp.c_str(), "w");
        if (!f) Fail("cannot create");
        RECT r;
        HWND wizard = FindTarget("wizard");
        // Paint what is pending first, for a screenshot taken on the signal.
        if (wizard) RedrawWindow(wizard, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (wizard && GetWindowRect(wizard, &r))
            // Wine keeps the X window of a top-level window in this property;
            // the script sends X key events to it (xdotool key --window).
            fprintf(f, "%ld %ld %ld %ld %lu\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                    (unsigned long)(ULONG_PTR)GetPropA(wizard, "__wine_x11_whole_window"));
        fclose(f);
        if (!MoveFileExA(temp.c_str(), arg(1).c_str(), MOVEFILE_REPLACE_EXISTING)) Fail("cannot rename");
    } else if (op == "waitfile") {
        if (!Poll([&] { return GetFileAttributesA(arg(1).c_str()) != INVALID_FILE_ATTRIBUTES; }))
            Fail("no such file");
    } else if (op == "move") {
        SetWindowPos(NeedWindow(arg(1)), NULL, atoi(arg(2).c_str()), atoi(arg(3).c_str()), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (op == "layout") {
        std::string bad = Misfits(NeedWindow(arg(1)));
        if (!bad.empty()) Fail("does not fit", "\n" + bad);
        if (w.size() > 2 && arg(2) == "texts" && measured == 0) Fail("no text measured (not the stub's test build?)");
    } else if (op == "focus") {
        HWND focus = NULL;
        if (!Poll([&] {
                HWND w = FindTarget(arg(1));
                focus = FocusOfChild();
                return w && focus && focus == GetDlgItem(w, atoi(arg(2).c_str()));
            }))
            Fail("the focus is on", focus ? ClassOf(focus) + " " + std::to_string(GetDlgCtrlID(focus)) + " \"" +
                                             ShownText(focus) + "\"" : "nothing");
    } else if (op == "readback") {
        std::string want = ReadWholeFile(arg(2)), seen;
        if (!Poll([&] {
                HWND w = FindTarget(arg(1));
                seen = w ? ReadWindow(w) : "(no window)\n";
                return seen == want;
            }))
            Fail("a screen reader reads", "\n" + seen + "wanted\n" + want);
    } else if (op == "exit") {
        WaitExit(atoi(arg(1).c_str()));
    } else {
        Fail("unknown command");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wizdriver SCRIPT\n");
        return 2;
    }
    if (const char* t = getenv("WIZDRIVER_TIMEOUT")) timeoutMs = (DWORD)atoi(t) * 1000;
    FILE* f = fopen(argv[1], "r");
    if (!f) {
        fprintf(stderr, "wizdriver: cannot read %s\n", argv[1]);
        return 2;
    }
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        lineNumber++;
        currentLine = buf;
        while (!currentLine.empty() && (currentLine.back() == '\n' || currentLine.back() == '\r'))
            currentLine.pop_back();
        std::vector<std::string> words = Split(currentLine);
        if (words.empty() || words[0][0] == '#') continue;
        Run(words);
    }
    fclose(f);
    if (started && !ChildExited()) {
        currentLine = "(end of script)";
        Fail("the program is still running");
    }
    return 0;
}
