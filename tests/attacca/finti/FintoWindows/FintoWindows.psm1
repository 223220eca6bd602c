# Stand-in iSCSI initiator, MSiSCSI service and disk list for the attach
# tests. The whole state lives in the JSON file named by $env:ORVANE_FINTO_STATO,
# which the test writes before the attach and reads afterwards:
#   servizio  { Status, StartType }
#   portali   [ { TargetPortalAddress, TargetPortalPortNumber } ]
#   bersagli  [ { NodeAddress, IsConnected, disco: a disk that appears on
#               connecting, or null } ]
#   dischi    [ { Number, FriendlyName, Size, OperationalStatus, PartitionStyle } ]
#   pausa_ms  how long Start-Sleep really sleeps (the helper's waits are the
#             test's to shorten)
#   eventi    every call, in order, as text
# Start-Sleep is here too: once the module is loaded its function comes
# before the built-in cmdlet.

function Leggi {
    Get-Content -Raw -LiteralPath $env:ORVANE_FINTO_STATO | ConvertFrom-Json -AsHashtable
}

function Scrivi($stato) {
    # Replaced whole, so that the test never reads half a file.
    $nuovo = "$env:ORVANE_FINTO_STATO.nuovo"
    [System.IO.File]::WriteAllText($nuovo, (ConvertTo-Json -InputObject $stato -Depth 10))
    [System.IO.File]::Move($nuovo, $env:ORVANE_FINTO_STATO, $true)
}

function Annota([string]$evento) {
    $stato = Leggi
    $stato.eventi = @($stato.eventi) + $evento
    Scrivi $stato
    $stato
}

function Portale($p) {
    [pscustomobject]@{ TargetPortalAddress = $p.TargetPortalAddress; TargetPortalPortNumber = [uint32]$p.TargetPortalPortNumber }
}

function Disco($d) {
    [pscustomobject]@{
        Number = [uint32]$d.Number; FriendlyName = $d.FriendlyName; Size = [uint64]$d.Size
        OperationalStatus = $d.OperationalStatus; PartitionStyle = $d.PartitionStyle
    }
}

function Get-Service {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Name)
    $stato = Annota "Get-Service $Name"
    [pscustomobject]@{ Name = $Name; Status = $stato.servizio.Status; StartType = $stato.servizio.StartType }
}

function Set-Service {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Name, [string]$StartupType)
    $stato = Annota "Set-Service $Name $StartupType"
    $stato.servizio.StartType = $StartupType
    Scrivi $stato
}

function Start-Service {
    [CmdletBinding()]
    param([Parameter(Position = 0)][string]$Name)
    $stato = Annota "Start-Service $Name"
    $stato.servizio.Status = 'Running'
    Scrivi $stato
}

function Start-Sleep {
    [CmdletBinding()]
    param([Parameter(Position = 0)][double]$Seconds, [int]$Milliseconds)
    $stato = Annota "Start-Sleep $([int]($Seconds * 1000) + $Milliseconds)"
    if ($stato.pausa_ms) {
        Microsoft.PowerShell.Utility\Start-Sleep -Milliseconds $stato.pausa_ms
    }
}

function Get-IscsiTargetPortal {
    [CmdletBinding()]
    param()
    $stato = Annota 'Get-IscsiTargetPortal'
    foreach ($p in @($stato.portali)) { Portale $p }
}

function New-IscsiTargetPortal {
    [CmdletBinding()]
    param([string]$TargetPortalAddress, [int]$TargetPortalPortNumber)
    $stato = Annota "New-IscsiTargetPortal ${TargetPortalAddress}:$TargetPortalPortNumber"
    $p = @{ TargetPortalAddress = $TargetPortalAddress; TargetPortalPortNumber = $TargetPortalPortNumber }
    $stato.portali = @($stato.portali) + $p
    Scrivi $stato
    Portale $p
}

function Update-IscsiTargetPortal {
    [CmdletBinding()]
    param([string]$TargetPortalAddress, [int]$TargetPortalPortNumber)
    $stato = Annota "Update-IscsiTargetPortal ${TargetPortalAddress}:$TargetPortalPortNumber"
    $p = @($stato.portali | Where-Object { $_.TargetPortalAddress -eq $TargetPortalAddress -and $_.TargetPortalPortNumber -eq $TargetPortalPortNumber })
    if ($p.Count -eq 0) { throw "portale sconosciuto ${TargetPortalAddress}:$TargetPortalPortNumber" }
    Portale $p[0]
}

function Remove-IscsiTargetPortal {
    [CmdletBinding(SupportsShouldProcess = $true)]
    param([string]$TargetPortalAddress, [int]$TargetPortalPortNumber)
    $stato = Annota "Remove-IscsiTargetPortal ${TargetPortalAddress}:$TargetPortalPortNumber"
    $stato.portali = @($stato.portali | Where-Object { -not ($_.TargetPortalAddress -eq $TargetPortalAddress -and $_.TargetPortalPortNumber -eq $TargetPortalPortNumber) })
    Scrivi $stato
}

function Get-IscsiTarget {
    [CmdletBinding()]
    param()
    $stato = Annota 'Get-IscsiTarget'
    foreach ($b in @($stato.bersagli)) {
        [pscustomobject]@{ NodeAddress = $b.NodeAddress; IsConnected = [bool]$b.IsConnected }
    }
}

function Connect-IscsiTarget {
    [CmdletBinding()]
    param([string]$NodeAddress, [bool]$IsPersistent)
    $stato = Annota "Connect-IscsiTarget $NodeAddress IsPersistent=$IsPersistent"
    # Windows itself would look the name up ignoring case; the helper is
    # expected to pass the name exactly as listed, so the stand-in does not.
    $b = @($stato.bersagli | Where-Object { $_.NodeAddress -ceq $NodeAddress })
    if ($b.Count -eq 0) { throw "bersaglio sconosciuto $NodeAddress" }
    $b[0].IsConnected = $true
    if ($b[0].disco) { $stato.dischi = @($stato.dischi) + $b[0].disco }
    Scrivi $stato
    [pscustomobject]@{ NodeAddress = $NodeAddress; IsConnected = $true }
}

function Disconnect-IscsiTarget {
    [CmdletBinding(SupportsShouldProcess = $true)]
    param([string]$NodeAddress)
    $stato = Annota "Disconnect-IscsiTarget $NodeAddress"
    $b = @($stato.bersagli | Where-Object { $_.NodeAddress -ceq $NodeAddress })
    if ($b.Count -eq 0) { throw "bersaglio sconosciuto $NodeAddress" }
    $b[0].IsConnected = $false
    if ($b[0].disco) {
        $numero = $b[0].disco.Number
        $stato.dischi = @($stato.dischi | Where-Object { $_.Number -ne $numero })
    }
    Scrivi $stato
}

function Get-Disk {
    [CmdletBinding()]
    param()
    $stato = Annota 'Get-Disk'
    foreach ($d in @($stato.dischi)) { Disco $d }
}

Export-ModuleMember -Function Get-Service, Set-Service, Start-Service, Start-Sleep,
    Get-IscsiTargetPortal, New-IscsiTargetPortal, Update-IscsiTargetPortal,
    Remove-IscsiTargetPortal, Get-IscsiTarget, Connect-IscsiTarget,
    Disconnect-IscsiTarget, Get-Disk
