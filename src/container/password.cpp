// The forms in which a typed password is tried.
#include "base/text.h"
#include "container/container.h"
#include "os/os.h"

int32_t PasswordForm(const char* typed, int32_t form, char* out, int32_t cap) {
    int32_t beyond = 0;
    int32_t utf8 = TextUtf8Valid(typed, &beyond);
    if (form == 0 && utf8 && beyond) {
        // Cut after the conversion, as the ANSI text of older builders was.
        char ansi[kDialogTextSize];
        if (OsUtf8ToAnsi(typed, ansi, sizeof ansi)) {
            TextCopy(out, ansi, cap);
            TextWipe(ansi, sizeof ansi);
            return 1;
        }
    }
    // Text that is plain ASCII or not UTF-8 has one form, its bytes.
    if (form == 0 || (form == 1 && utf8 && beyond)) {
        TextCopy(out, typed, cap);
        return 1;
    }
    return 0;
}
