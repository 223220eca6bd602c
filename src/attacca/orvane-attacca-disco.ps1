# Elevated helper of Orvane Console.
#
# Logs the Windows iSCSI initiator on to the target that the console's disk
# bridge exposes on 127.0.0.1, tells the console which disk appeared, then
# waits. Any line from the console, or the console going away, makes it log
# off that one target and remove the portal again. It is written to the
# temporary folder and started elevated by the console at every attach; it is
# not meant to be run by hand.
#
# It must run on Windows PowerShell 5.1: no syntax newer than that.
#
# The command that starts it has already pinned the module path to
# PowerShell's own modules, so no command here can come from a module the
# user planted; the cmdlets that work alike everywhere are named with their
# module besides.

[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)][int]$Porta,
    [Parameter(Mandatory = $true)][int]$Comandi,
    [Parameter(Mandatory = $true)][string]$Segreto,
    [string]$Iqn = ''
)

$ErrorActionPreference = 'Stop'

# Only targets named under this prefix are candidates; the exact name given by
# the console still decides, because an older target of the same customer can
# linger under a name that looks alike.
$PREFISSO = 'iqn.2026-01.@ORVANE_DOMINIO_ROVESCIATO@.orvane:disco'

$collegato = $false
$nomeBersaglio = ''

# The console comes first: without it nobody would ever undo the attach, so
# nothing of the initiator is touched before this connection exists.
$cliente = [System.Net.Sockets.TcpClient]::new('127.0.0.1', $Comandi)
$flusso = $cliente.GetStream()
$senzaBom = [System.Text.UTF8Encoding]::new($false)
$scrittore = [System.IO.StreamWriter]::new($flusso, $senzaBom)
$scrittore.NewLine = "`r`n"
$scrittore.AutoFlush = $true
$lettore = [System.IO.StreamReader]::new($flusso, $senzaBom)

function Rispondi([System.Collections.IDictionary]$valori) {
    $scrittore.WriteLine((Microsoft.PowerShell.Utility\ConvertTo-Json -InputObject $valori -Compress -Depth 4))
}

function SuQuestaPorta($portale) {
    $portale.TargetPortalAddress -eq '127.0.0.1' -and $portale.TargetPortalPortNumber -eq $Porta
}

$scrittore.WriteLine($Segreto)

try {
    $servizio = Get-Service -Name MSiSCSI
    if ($servizio.StartType -eq 'Disabled') {
        Set-Service -Name MSiSCSI -StartupType Manual
    }
    if ($servizio.Status -ne 'Running') {
        Start-Service -Name MSiSCSI
        Start-Sleep -Seconds 2
    }

    # A listing that fails counts as no portal at all.
    $portali = @(Get-IscsiTargetPortal -ErrorAction SilentlyContinue | Where-Object { SuQuestaPorta $_ })
    if ($portali.Count -eq 0) {
        New-IscsiTargetPortal -TargetPortalAddress 127.0.0.1 -TargetPortalPortNumber $Porta | Out-Null
    } else {
        Update-IscsiTargetPortal -TargetPortalAddress 127.0.0.1 -TargetPortalPortNumber $Porta | Out-Null
    }

    $candidati = @(Get-IscsiTarget | Where-Object { $_.NodeAddress -like "$PREFISSO*" })
    $scelto = $null
    if ($Iqn -ne '') {
        $scelto = $candidati | Where-Object { $_.NodeAddress -eq $Iqn } | Microsoft.PowerShell.Utility\Select-Object -First 1
    } elseif ($candidati.Count -gt 0) {
        # An older agent does not say which target it shares.
        $scelto = $candidati[0]
    }
    if ($null -eq $scelto) {
        $altri = ''
        if ($candidati.Count -gt 0) {
            $altri = ' (Windows ne vede altri: ' + (($candidati | ForEach-Object { $_.NodeAddress }) -join ', ') + ')'
        }
        throw ('Windows non vede il disco condiviso' + $altri + '. Premi di nuovo Condividi nella console e riprova.')
    }
    $nomeBersaglio = $scelto.NodeAddress

    $prima = @(Get-Disk | ForEach-Object { $_.Number })
    Connect-IscsiTarget -NodeAddress $nomeBersaglio -IsPersistent $false | Out-Null
    $collegato = $true

    # Windows needs a moment to show the disk; the first disk that was not
    # there before the log-on is the one.
    $nuovo = $null
    for ($prova = 0; $prova -lt 20 -and $null -eq $nuovo; $prova++) {
        Start-Sleep -Milliseconds 500
        $nuovo = Get-Disk | Where-Object { $prima -notcontains $_.Number } | Microsoft.PowerShell.Utility\Select-Object -First 1
    }

    if ($null -ne $nuovo) {
        Rispondi ([ordered]@{
            ok = $true
            disco = $nuovo.Number
            nome = $nuovo.FriendlyName
            byte = $nuovo.Size
            stato = $nuovo.OperationalStatus
            partizioni = $nuovo.PartitionStyle
        })
    } else {
        Rispondi ([ordered]@{
            ok = $true
            disco = -1
            nome = 'collegato, ma Windows non mostra ancora il disco: guarda in Gestione disco'
        })
    }
} catch {
    $messaggio = $_.Exception.Message
    try { Rispondi ([ordered]@{ ok = $false; errore = $messaggio }) } catch { }
}

# Attached: any line, the end of the stream or a broken connection all mean
# the same thing, so whatever happens here the clean-up below runs.
try { $null = $lettore.ReadLine() } catch { }

try {
    if ($collegato -and $nomeBersaglio -ne '') {
        # Only our own target: others under the prefix may belong to another
        # console's attach.
        $daStaccare = @(Get-IscsiTarget | Where-Object { $_.NodeAddress -eq $nomeBersaglio -and $_.IsConnected })
        foreach ($bersaglio in $daStaccare) {
            Disconnect-IscsiTarget -NodeAddress $bersaglio.NodeAddress -Confirm:$false | Out-Null
        }
    }
    $portali = @(Get-IscsiTargetPortal -ErrorAction SilentlyContinue | Where-Object { SuQuestaPorta $_ })
    foreach ($portale in $portali) {
        Remove-IscsiTargetPortal -TargetPortalAddress 127.0.0.1 -TargetPortalPortNumber $Porta -Confirm:$false | Out-Null
    }
    Rispondi ([ordered]@{ staccato = $true })
} catch {
    $messaggio = $_.Exception.Message
    try { Rispondi ([ordered]@{ staccato = $false; errore = $messaggio }) } catch { }
}

try { $cliente.Close() } catch { }
