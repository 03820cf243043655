@echo off
rem Converts every record dropped on this file (or named after it in cmd) into a CSV beside the
rem record, with the name of the record and .csv, then lists which converted and which failed
rem and waits for a key. wfconv.exe lies beside this file; its exit status 1 is success.
rem Delayed expansion stays off and every name is quoted, so that !, &, %, ( and ) in names stay.
setlocal DisableDelayedExpansion
set "program=%~dp0wfconv.exe"
set /a converted=0
set /a failed=0
if "%~1"=="" goto usage
:next
if "%~1"=="" goto summary
"%program%" "%~1" "%~dpn1.csv" > nul 2>&1
if errorlevel 2 goto failed
if not errorlevel 1 goto failed
set /a converted+=1
echo converted: "%~nx1" to "%~n1.csv"
shift
goto next
:failed
set /a failed+=1
echo FAILED:    "%~nx1" (run wfconv on it in cmd to see why)
shift
goto next
:summary
echo.
echo %converted% converted, %failed% failed.
goto wait
:usage
echo Drop one or more waveform records on this file: each is converted into a CSV beside it.
:wait
pause
if %failed% gtr 0 exit /b 1
exit /b 0
