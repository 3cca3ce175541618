/* Control ids of the module's dialog templates, shared by the resource
   script, the dialog procedures and the Wine test programs. Plain #defines
   only: windres reads this file. The ids are fixed; translation blocks key
   on the templates' texts, not on these numbers, but the dialog code and
   the tests address controls by them. Buttons 1 and 2 are IDOK and IDCANCEL.
   Controls without an id (labels, frames, lines) are IDC_STATIC. */
#ifndef TVX_UI_WIN32_DIALOG_IDS_H
#define TVX_UI_WIN32_DIALOG_IDS_H

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

/* STARTDLG */
#define IDC_START_FOLDER 101
#define IDC_START_BROWSE 102
#define IDC_START_TEXT 103
#define IDC_START_PROGRESS 104
#define IDC_START_PICTURE 105

/* LICENSEDLG */
#define IDC_LICENSE_TEXT 101
#define IDC_LICENSE_PICTURE 102

/* GETPASSWORD1 */
#define IDC_PASSWORD_FIELD 101
#define IDC_PASSWORD_NAME 102

/* ASKNEXTVOL */
#define IDC_NEXTVOL_NAME 101
#define IDC_NEXTVOL_BROWSE 102

/* REPLACEFILEDLG: the name, then icon, size and date of the existing file
   and of the one in the archive, then the six answers. */
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_DATE 106
#define IDC_REPLACE_NEW_DATE 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_ALL 111
#define IDC_REPLACE_NO_ALL 112
#define IDC_REPLACE_CANCEL 113

/* RENAMEDLG */
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102

#endif
