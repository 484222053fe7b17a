// Resource identifiers of the stub. The numbers are part of the program's
// resources as other tools see them, so they never change.
#ifndef SFX_RES_RESOURCE_H
#define SFX_RES_RESOURCE_H

// Icons
#define IDI_SFX 100

// Controls of the wizard pages (child-window identifiers of the main window)
#define IDC_WIZ_BACK 100
#define IDC_WIZ_NEXT 101
#define IDC_WIZ_CANCEL 102        // Cancel, and Finish on the completion page
#define IDC_WIZ_TEXT 103          // welcome text box; destination edit box
#define IDC_WIZ_PROGRESS 104
#define IDC_WIZ_STATUS 106
#define IDC_WIZ_BROWSE 109

// Controls of the prompts
#define IDC_ABORT_CANCEL 108
#define IDC_ABORT_CONTINUE 109
#define IDC_DLG_EDIT 111
#define IDC_DLG_TEXT 112
#define IDC_OVERWRITE_YES 113
#define IDC_OVERWRITE_YES_ALL 114
#define IDC_OVERWRITE_NO 115
#define IDC_OVERWRITE_NO_ALL 116
#define IDC_DLG_BROWSE 117
#define IDC_ERROR_SKIP_ALL 118
#define IDC_STATIC_TEXT -1        // 65535 in a template: never addressed

#endif
