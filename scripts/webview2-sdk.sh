#!/usr/bin/env bash
# Fetches the WebView2 SDK (NuGet package Microsoft.Web.WebView2) once, with
# the .NET SDK's own restore, into a cache folder; later runs and clones reuse
# it. Only its native headers and its loader DLL are used.
#
#   bash scripts/webview2-sdk.sh <cache folder>
# prints the package folder (holding build/native/) on its last line.
set -euo pipefail

cache=${1:?cache folder}
versione=1.0.3719.77
pacchetto="$cache/nuget/microsoft.web.webview2/$versione"

if [[ ! -f $pacchetto/build/native/include/WebView2.h ]]; then
    lavoro=$(mktemp -d)
    trap 'rm -rf "$lavoro"' EXIT
    # A throwaway project whose only purpose is to name the package.
    cat >"$lavoro/sdk.csproj" <<PROGETTO
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$versione" /></ItemGroup>
</Project>
PROGETTO
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
        dotnet restore "$lavoro/sdk.csproj" --packages "$cache/nuget" >&2
fi
for f in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
    [[ -f $pacchetto/$f ]] || { echo "WebView2 SDK incompleto: manca $f" >&2; exit 1; }
done
echo "$pacchetto"
