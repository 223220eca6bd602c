; The installer of Orvane Console for 64-bit Windows: per user, no
; administrator rights. Built by CMake with makensis, which passes:
;   VERSIONE      1.2.0            PRODUTTORE    maker's name
;   IDENTIFICATIVO application identifier (uninstall key)
;   ESEGUIBILE    orvane-console.exe to install
;   CARICATORE    WebView2Loader.dll to install beside it
;   ICONA         the program's icon file
;   USCITA        the installer to write
;   WEBVIEW2_MINIMA the oldest WebView2 runtime the console starts on
;   FIRMA         (signed builds) the command that signs the file named after it
; Silent mode for IT departments: /S (install), "Uninstall.exe /S" (uninstall).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!ifdef FIRMA
    ; The uninstaller is signed before it is packed, so the Uninstall.exe an
    ; install writes carries the signature too; the installer once written.
    !uninstfinalize '${FIRMA} "%1"' = 0
    !finalize '${FIRMA} "%1"' = 0
!endif

!define NOME "Orvane Console"
!define CHIAVE_DISINSTALLA "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFICATIVO}"
; The Evergreen WebView2 runtime registers its version here (per machine, and
; per user when a user installed it without administrator rights).
!define CLIENTE_WEBVIEW2 "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define PAGINA_WEBVIEW2 "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${NOME}"
OutFile "${USCITA}"
; The user's own programs folder, as Windows places per-user programs.
InstallDir "$LOCALAPPDATA\Programs\${NOME}"
BrandingText "${NOME} ${VERSIONE}"

VIProductVersion "${VERSIONE}.0"
VIFileVersion "${VERSIONE}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NOME}"
VIAddVersionKey /LANG=0 "FileDescription" "${NOME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUTTORE}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSIONE}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSIONE}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUTTORE}"

!define MUI_ICON "${ICONA}"
!define MUI_UNICON "${ICONA}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION AvviaConsole

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
; An elevated installer would start the console elevated too: then the
; finish page offers no start.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW MostraFine
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "English"

LangString MANCA_WEBVIEW2 ${LANG_ITALIAN} "Orvane Console ha bisogno di Microsoft Edge WebView2 Runtime, che su questo PC non c'e'.$\r$\n$\r$\nVuoi aprire la pagina di Microsoft da cui scaricarlo? Orvane Console viene installata comunque."
LangString MANCA_WEBVIEW2 ${LANG_ENGLISH} "Orvane Console needs the Microsoft Edge WebView2 Runtime, which this PC does not have.$\r$\n$\r$\nDo you want to open Microsoft's page to download it? Orvane Console is installed anyway."
LangString WEBVIEW2_VECCHIO ${LANG_ITALIAN} "Microsoft Edge WebView2 Runtime su questo PC e' alla versione $R0, ma Orvane Console ha bisogno della ${WEBVIEW2_MINIMA} o successiva.$\r$\n$\r$\nVuoi aprire la pagina di Microsoft da cui scaricarlo? Orvane Console viene installata comunque."
LangString WEBVIEW2_VECCHIO ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime on this PC is version $R0, but Orvane Console needs ${WEBVIEW2_MINIMA} or later.$\r$\n$\r$\nDo you want to open Microsoft's page to download it? Orvane Console is installed anyway."
LangString CONSOLE_APERTA ${LANG_ITALIAN} "Orvane Console e' aperta. Chiudila e premi Riprova."
LangString CONSOLE_APERTA ${LANG_ENGLISH} "Orvane Console is running. Close it and press Retry."
LangString CHIUDO_CONSOLE ${LANG_ITALIAN} "Orvane Console e' aperta, e potrebbe avere un disco collegato: chiuderla lo stacca.$\r$\n$\r$\nChiudo Orvane Console?"
LangString CHIUDO_CONSOLE ${LANG_ENGLISH} "Orvane Console is running, and a disk may be attached through it: closing it detaches the disk.$\r$\n$\r$\nClose Orvane Console?"
LangString ALTRO_ACCOUNT ${LANG_ITALIAN} "Orvane Console si installa per un solo utente, nel suo profilo. Questo installatore ha i diritti di amministratore di un altro account: installerebbe Orvane Console per quell'account, non per l'utente di questo desktop.$\r$\n$\r$\nAvvia di nuovo l'installatore senza $\"Esegui come amministratore$\": non gli servono diritti di amministratore."
LangString ALTRO_ACCOUNT ${LANG_ENGLISH} "Orvane Console is installed for one user, into that user's own profile. This installer runs with the administrator rights of another account: it would install Orvane Console for that account, not for the user of this desktop.$\r$\n$\r$\nStart the installer again without $\"Run as administrator$\": it needs no administrator rights."
LangString ALTRO_ACCOUNT_DISINSTALLA ${LANG_ITALIAN} "Orvane Console si installa per un solo utente, nel suo profilo. Questa disinstallazione ha i diritti di amministratore di un altro account: toglierebbe i file di questo utente, ma il collegamento nel menu Start e la voce tra le app installate di quell'account, non i suoi.$\r$\n$\r$\nAvvia di nuovo la disinstallazione senza $\"Esegui come amministratore$\": non le servono diritti di amministratore."
LangString ALTRO_ACCOUNT_DISINSTALLA ${LANG_ENGLISH} "Orvane Console is installed for one user, into that user's own profile. This uninstaller runs with the administrator rights of another account: it would remove this user's files, but the Start menu shortcut and the installed-apps entry of that account, not this user's.$\r$\n$\r$\nStart the uninstaller again without $\"Run as administrator$\": it needs no administrator rights."

; $R0 = the final path of the file named by $R0 (GetFinalPathNameByHandleW:
; links, short names and letter case as the file system has them), or $R0
; unchanged when the file cannot be opened. Uses $R7-$R9.
!macro PercorsoFinale
    ; FILE_READ_ATTRIBUTES, sharing everything: a running program opens too.
    System::Call 'kernel32::CreateFileW(w R0, i 0x80, i 7, p 0, i 3, i 0, p 0) p .R9'
    ${If} $R9 P<> -1
        System::Call 'kernel32::GetFinalPathNameByHandleW(p R9, w .R8, i ${NSIS_MAX_STRLEN}, i 0) i .R7'
        ${If} $R7 > 0
        ${AndIf} $R7 < ${NSIS_MAX_STRLEN}
            StrCpy $R0 $R8
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R9)'
    ${EndIf}
!macroend

; $R0 = the final path of the installed console, empty when none is there.
!macro PercorsoDellaConsole
    StrCpy $R0 ""
    ${If} ${FileExists} "$INSTDIR\orvane-console.exe"
        StrCpy $R0 "$INSTDIR\orvane-console.exe"
        !insertmacro PercorsoFinale
    ${EndIf}
!macroend

; $R2 = 1 when the process whose id is $R1 runs the installed console, whose
; final path is $R0 (not empty). Both paths are final paths, compared
; ignoring letter case as Windows' file names are. Uses $R3-$R9.
!macro DellaConsole
    StrCpy $R2 0
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R1) p .R3'
    ${If} $R3 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p R3, i 0, w .R4, *i ${NSIS_MAX_STRLEN}) i .R5'
        System::Call 'kernel32::CloseHandle(p R3)'
        ${If} $R5 <> 0
            StrCpy $R6 $R0
            StrCpy $R0 $R4
            !insertmacro PercorsoFinale
            ${If} $R0 == $R6
                StrCpy $R2 1
            ${EndIf}
            StrCpy $R0 $R6
        ${EndIf}
    ${EndIf}
!macroend

; True ($0 = 1) while the installed console runs: a process running
; $INSTDIR\orvane-console.exe, of any session of this user, holds the files
; an install replaces. Its mutex does not tell: any program may take that
; name, and a console run from another folder holds no file here.
; Uses $1, $4, $5 and $R0-$R9.
!macro ConsoleAperta
    StrCpy $0 0
    !insertmacro PercorsoDellaConsole
    ${If} $R0 != ""
        ; Room for 16384 process ids.
        System::Alloc 65536
        Pop $1
        System::Call 'kernel32::K32EnumProcesses(p r1, i 65536, *i .r4) i .R3'
        ${If} $R3 = 0
            StrCpy $4 0
        ${EndIf}
        StrCpy $5 0
        ${DoWhile} $5 < $4
            IntPtrOp $R1 $1 + $5
            System::Call '*$R1(i .R1)'
            !insertmacro DellaConsole
            ${If} $R2 = 1
                StrCpy $0 1
                ${Break}
            ${EndIf}
            IntOp $5 $5 + 4
        ${Loop}
        System::Free $1
    ${EndIf}
!macroend

; A running console may have a customer's disk attached: the user is asked
; before its window gets WM_CLOSE; if it is still there, the user is told to
; close it. Only a window of the installed console's own process is closed:
; another program may register the class name too. Silent installs never
; close it: they wait a little and then give up rather than replace files in
; use.
!macro ChiudiConsole
    !insertmacro ConsoleAperta
    ${If} $0 = 1
    ${AndIfNot} ${Silent}
        StrCpy $6 0
        MessageBox MB_YESNO|MB_ICONQUESTION "$(CHIUDO_CONSOLE)" /SD IDNO IDNO +2
        StrCpy $6 1
        ${If} $6 = 1
            !insertmacro PercorsoDellaConsole
            StrCpy $2 0
            ${Do}
                System::Call 'user32::FindWindowExW(p 0, p r2, w "OrvaneConsole", p 0) p .r2'
                ${If} $2 P= 0
                ${OrIf} $R0 == ""
                    ${Break}
                ${EndIf}
                System::Call 'user32::GetWindowThreadProcessId(p r2, *i .R1) i .R3'
                ${If} $R3 <> 0
                    !insertmacro DellaConsole
                    ${If} $R2 = 1
                        SendMessage $2 ${WM_CLOSE} 0 0 /TIMEOUT=5000
                        ${Break}
                    ${EndIf}
                ${EndIf}
            ${Loop}
        ${EndIf}
    ${EndIf}
    StrCpy $3 0
    ${Do}
        !insertmacro ConsoleAperta
        ${If} $0 = 0
            ${Break}
        ${EndIf}
        ${If} $3 < 50
            Sleep 100
            IntOp $3 $3 + 1
            ${Continue}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CONSOLE_APERTA)" /SD IDCANCEL IDRETRY +2
        Abort
        StrCpy $3 0
    ${Loop}
!macroend

; $0 = 1 when this installer runs elevated (TokenElevation of its token).
!macro Elevato
    StrCpy $0 0
    System::Call 'kernel32::GetCurrentProcess() p .r1'
    System::Call 'advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r3'
    ${If} $3 <> 0
        System::Call 'advapi32::GetTokenInformation(p r2, i 20, *i .r4, i 4, *i .r5) i .r3'
        ${If} $3 <> 0
        ${AndIf} $4 <> 0
            StrCpy $0 1
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
!macroend

; $0 = the SID (S-1-5-...) of the account whose token the process handle $1
; holds, empty when its token cannot be read. Uses $2-$5.
!macro SidDelProcesso
    StrCpy $0 ""
    ; TOKEN_QUERY
    System::Call 'advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r3'
    ${If} $3 <> 0
        ; TOKEN_USER: the SID's address, its attributes, then the SID.
        System::Alloc 512
        Pop $4
        System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r4, i 512, *i .r5) i .r3'
        ${If} $3 <> 0
            System::Call '*$4(p .r5)'
            System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r5) i .r3'
            ${If} $3 <> 0
                System::Call 'kernel32::lstrcpynW(w .r0, p r5, i ${NSIS_MAX_STRLEN})'
                System::Call 'kernel32::LocalFree(p r5)'
            ${EndIf}
        ${EndIf}
        System::Free $4
        System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
!macroend

; $0 = 1 when this installer runs elevated with another account than the
; one whose desktop it is on (UAC asked for another administrator's
; password): per user, it would install into that account's profile. The
; desktop's account is the one of its shell; without a shell window (no
; user's desktop) nobody else's profile is at stake. An account can always
; read its own shell's token, so a shell whose token this installer cannot
; read belongs to another account. Uses $1-$7.
!macro AltroAccount
    !insertmacro Elevato
    ${If} $0 = 1
        StrCpy $0 0
        System::Call 'user32::GetShellWindow() p .r1'
        ${If} $1 P<> 0
            System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r6) i .r3'
            ${If} $3 <> 0
                System::Call 'kernel32::GetCurrentProcess() p .r1'
                !insertmacro SidDelProcesso
                StrCpy $7 $0
                StrCpy $0 ""
                ; PROCESS_QUERY_LIMITED_INFORMATION
                System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r6) p .r1'
                ${If} $1 P<> 0
                    !insertmacro SidDelProcesso
                    System::Call 'kernel32::CloseHandle(p r1)'
                ${EndIf}
                ${If} $7 == ""
                    StrCpy $0 0
                ${ElseIf} $0 != $7
                    StrCpy $0 1
                ${Else}
                    StrCpy $0 0
                ${EndIf}
            ${EndIf}
        ${EndIf}
    ${EndIf}
!macroend

Function MostraFine
    !insertmacro Elevato
    ${If} $0 = 1
        SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
        ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    ${EndIf}
FunctionEnd

Function AvviaConsole
    !insertmacro Elevato
    ${If} $0 = 0
        Exec '"$INSTDIR\orvane-console.exe"'
    ${EndIf}
FunctionEnd

Function .onInit
    SetShellVarContext current
    !insertmacro MUI_LANGDLL_DISPLAY
    !insertmacro AltroAccount
    ${If} $0 = 1
        MessageBox MB_OK|MB_ICONSTOP "$(ALTRO_ACCOUNT)" /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
FunctionEnd

Function ControllaWebView2
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${CLIENTE_WEBVIEW2}" "pv"
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKLM "SOFTWARE\${CLIENTE_WEBVIEW2}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        ReadRegStr $0 HKCU "${CLIENTE_WEBVIEW2}" "pv"
    ${EndIf}
    ${If} $0 == ""
    ${OrIf} $0 == "0.0.0.0"
        MessageBox MB_YESNO|MB_ICONINFORMATION "$(MANCA_WEBVIEW2)" /SD IDNO IDNO +2
        ExecShell "open" "${PAGINA_WEBVIEW2}"
        Return
    ${EndIf}
    ; The same minimum as the console's own check.
    StrCpy $R0 $0
    ${VersionCompare} $R0 "${WEBVIEW2_MINIMA}" $1
    ${If} $1 = 2
        MessageBox MB_YESNO|MB_ICONINFORMATION "$(WEBVIEW2_VECCHIO)" /SD IDNO IDNO +2
        ExecShell "open" "${PAGINA_WEBVIEW2}"
    ${EndIf}
FunctionEnd

Section "Orvane Console"
    !insertmacro ChiudiConsole
    SetOutPath "$INSTDIR"
    File "/oname=orvane-console.exe" "${ESEGUIBILE}"
    File "/oname=WebView2Loader.dll" "${CARICATORE}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${NOME}.lnk" "$INSTDIR\orvane-console.exe"

    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "DisplayName" "${NOME}"
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "DisplayVersion" "${VERSIONE}"
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "Publisher" "${PRODUTTORE}"
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "DisplayIcon" "$INSTDIR\orvane-console.exe,0"
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${CHIAVE_DISINSTALLA}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${CHIAVE_DISINSTALLA}" "NoModify" 1
    WriteRegDWORD HKCU "${CHIAVE_DISINSTALLA}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${CHIAVE_DISINSTALLA}" "EstimatedSize" "$0"

    Call ControllaWebView2
SectionEnd

Function un.onInit
    SetShellVarContext current
    !insertmacro MUI_UNGETLANGUAGE
    ; The shortcut and the entry it removes are the profile's and registry's
    ; of the account it runs with, as the installer's are.
    !insertmacro AltroAccount
    ${If} $0 = 1
        MessageBox MB_OK|MB_ICONSTOP "$(ALTRO_ACCOUNT_DISINSTALLA)" /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
FunctionEnd

; Only what the installer put there goes: the user's profile (cookies,
; storage) lives elsewhere and stays.
Section "Uninstall"
    !insertmacro ChiudiConsole
    Delete "$SMPROGRAMS\${NOME}.lnk"
    Delete "$INSTDIR\orvane-console.exe"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${CHIAVE_DISINSTALLA}"
SectionEnd
