# Halvex office launcher on Windows: runs office_worker.py beside this script with the request
# read from standard input, and hands back its output, errors and exit code unchanged.
$ErrorActionPreference = 'Stop'
$utf8 = [Text.UTF8Encoding]::new($false)
[Console]::InputEncoding = $utf8
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
$worker = Join-Path $PSScriptRoot 'office_worker.py'
$python = Get-Command 'py.exe' -ErrorAction SilentlyContinue
$arguments = @('-3', '-B', $worker)
if ($null -eq $python) {
  $python = Get-Command 'python.exe' -ErrorAction SilentlyContinue |
    Where-Object { $_.Source -notlike '*\Microsoft\WindowsApps\*' } | Select-Object -First 1
  $arguments = @('-B', $worker)
}
if ($null -eq $python) {
  [Console]::Error.WriteLine('未找到 Python 3，无法处理办公文件')
  exit 3
}
$request = [Console]::In.ReadToEnd()
$request | & $python.Source @arguments
exit $LASTEXITCODE
