# Stand-ins for the Windows cmdlets that the attach helper calls. The attach
# tests' elevated PowerShell imports this module by full path before it runs
# the elevated command, which allows no other module than PowerShell's own.
@{
    RootModule        = 'FintoWindows.psm1'
    ModuleVersion     = '1.0.0'
    GUID              = '5b0d7c1e-4f43-4d5e-9a57-0c2f7e1d9a11'
    FunctionsToExport = @(
        'Get-Service', 'Set-Service', 'Start-Service', 'Start-Sleep',
        'Get-IscsiTargetPortal', 'New-IscsiTargetPortal', 'Update-IscsiTargetPortal',
        'Remove-IscsiTargetPortal', 'Get-IscsiTarget', 'Connect-IscsiTarget',
        'Disconnect-IscsiTarget', 'Get-Disk'
    )
    CmdletsToExport   = @()
    AliasesToExport   = @()
    VariablesToExport = @()
}
