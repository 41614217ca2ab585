Attribute VB_Name = "Tavix"
' The Tavix library for VBA (Office, 32 and 64 bits) and Visual Basic 6:
' Declare statements for the exports of Tavix.dll under their own names,
' and helpers for the texts. The meaning of every argument and result is
' the one tavix.h gives. Use Tavix.dll of the host's bitness: 32-bit
' Office and VB6 the win32 one (__stdcall, as Declare calls), 64-bit
' Office the win64 one. Windows finds Tavix.dll beside the document's
' program, in the current folder or on the PATH; else write its full path
' after Lib.
'
' UNTESTED: this module is not run by the project's tests (there is no
' VBA or VB6 here); its declarations are checked against tavix.def only.
Option Explicit

Public Const TAVIX_NO_PORT As Long = -1
Public Const TAVIX_ERR_LINK As Long = -1
Public Const TAVIX_ERR_REFUSED As Long = -2

#If VBA7 Then
Public Declare PtrSafe Function Tavix_ComIni Lib "Tavix.dll" (ByVal port As Long, ByVal baud As Long) As Long
Public Declare PtrSafe Function Tavix_CloseCom Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function Tavix_FCom Lib "Tavix.dll" (ByVal wantedId As Long, ByVal baud As Long) As Long
Public Declare PtrSafe Function Tavix_Info Lib "Tavix.dll" (ByVal handle As Long, ByRef deviceId As Long, ByRef infoWord As Long) As Long
Public Declare PtrSafe Function Tavix_AD Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal flag As Long, ByVal count As Long) As Long
Public Declare PtrSafe Function Tavix_ADV Lib "Tavix.dll" (ByVal inputRange As Long, ByVal code As Long) As Double
Public Declare PtrSafe Function Tavix_CAL Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function Tavix_DA Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal value As Long) As Long
Public Declare PtrSafe Function Tavix_DA_Data Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal value As Long) As Long
Public Declare PtrSafe Function Tavix_DA_Update Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function Tavix_RDA Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long) As Long
Public Declare PtrSafe Function Tavix_DI Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function Tavix_DO Lib "Tavix.dll" (ByVal handle As Long, ByVal outputs As Long) As Long
Public Declare PtrSafe Function Tavix_RDO Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare PtrSafe Function Tavix_EEP_RD Lib "Tavix.dll" (ByVal handle As Long, ByVal address As Long) As Long
Public Declare PtrSafe Function Tavix_EEP_WR Lib "Tavix.dll" (ByVal handle As Long, ByVal address As Long, ByVal value As Long) As Long
Public Declare PtrSafe Function Tavix_Version Lib "Tavix.dll" () As LongPtr
Public Declare PtrSafe Function Tavix_PortPath Lib "Tavix.dll" (ByVal port As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare PtrSafe Function Tavix_ComIniPath Lib "Tavix.dll" (ByVal path As String, ByVal baud As Long) As Long
Public Declare PtrSafe Function Tavix_ListPorts Lib "Tavix.dll" (ByVal buffer As String, ByVal size As Long) As Long
Public Declare PtrSafe Function Tavix_DescribeOpenFailure Lib "Tavix.dll" (ByVal path As String, ByVal baud As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare PtrSafe Function Tavix_ScanTargets Lib "Tavix.dll" (ByVal skip As String, ByVal buffer As String, ByVal size As Long) As Long
Private Declare PtrSafe Function lstrlenA Lib "kernel32" (ByVal text As LongPtr) As Long
Private Declare PtrSafe Sub CopyText Lib "kernel32" Alias "RtlMoveMemory" (ByVal destination As String, ByVal source As LongPtr, ByVal length As LongPtr)
#Else
Public Declare Function Tavix_ComIni Lib "Tavix.dll" (ByVal port As Long, ByVal baud As Long) As Long
Public Declare Function Tavix_CloseCom Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare Function Tavix_FCom Lib "Tavix.dll" (ByVal wantedId As Long, ByVal baud As Long) As Long
Public Declare Function Tavix_Info Lib "Tavix.dll" (ByVal handle As Long, ByRef deviceId As Long, ByRef infoWord As Long) As Long
Public Declare Function Tavix_AD Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal flag As Long, ByVal count As Long) As Long
Public Declare Function Tavix_ADV Lib "Tavix.dll" (ByVal inputRange As Long, ByVal code As Long) As Double
Public Declare Function Tavix_CAL Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare Function Tavix_DA Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal value As Long) As Long
Public Declare Function Tavix_DA_Data Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long, ByVal setting As Long, ByVal value As Long) As Long
Public Declare Function Tavix_DA_Update Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare Function Tavix_RDA Lib "Tavix.dll" (ByVal handle As Long, ByVal channel As Long) As Long
Public Declare Function Tavix_DI Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare Function Tavix_DO Lib "Tavix.dll" (ByVal handle As Long, ByVal outputs As Long) As Long
Public Declare Function Tavix_RDO Lib "Tavix.dll" (ByVal handle As Long) As Long
Public Declare Function Tavix_EEP_RD Lib "Tavix.dll" (ByVal handle As Long, ByVal address As Long) As Long
Public Declare Function Tavix_EEP_WR Lib "Tavix.dll" (ByVal handle As Long, ByVal address As Long, ByVal value As Long) As Long
Public Declare Function Tavix_Version Lib "Tavix.dll" () As Long
Public Declare Function Tavix_PortPath Lib "Tavix.dll" (ByVal port As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function Tavix_ComIniPath Lib "Tavix.dll" (ByVal path As String, ByVal baud As Long) As Long
Public Declare Function Tavix_ListPorts Lib "Tavix.dll" (ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function Tavix_DescribeOpenFailure Lib "Tavix.dll" (ByVal path As String, ByVal baud As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function Tavix_ScanTargets Lib "Tavix.dll" (ByVal skip As String, ByVal buffer As String, ByVal size As Long) As Long
Private Declare Function lstrlenA Lib "kernel32" (ByVal text As Long) As Long
Private Declare Sub CopyText Lib "kernel32" Alias "RtlMoveMemory" (ByVal destination As String, ByVal source As Long, ByVal length As Long)
#End If

' The library's version, "MAJOR.MINOR.PATCH".
Public Function TavixVersion() As String
#If VBA7 Then
    Dim text As LongPtr
#Else
    Dim text As Long
#End If
    Dim length As Long
    text = Tavix_Version()
    length = lstrlenA(text)
    TavixVersion = String$(length, vbNullChar)
    CopyText TavixVersion, text, length
End Function

' The texts written into a buffer: the result is the length with the NUL,
' written only when it fits; -1 when there is none (then "").
Private Function TextOf(ByVal buffer As String, ByVal needed As Long) As String
    If needed < 1 Then
        TextOf = ""
    Else
        TextOf = Left$(buffer, needed - 1)
    End If
End Function

Public Function TavixPortPath(ByVal port As Long) As String
    Dim buffer As String, size As Long, needed As Long
    size = 256
    Do
        buffer = String$(size, vbNullChar)
        needed = Tavix_PortPath(port, buffer, size)
        If needed <= size Then Exit Do
        size = needed
    Loop
    TavixPortPath = TextOf(buffer, needed)
End Function

Public Function TavixListPorts() As String
    Dim buffer As String, size As Long, needed As Long
    size = 256
    Do
        buffer = String$(size, vbNullChar)
        needed = Tavix_ListPorts(buffer, size)
        If needed <= size Then Exit Do
        size = needed
    Loop
    TavixListPorts = TextOf(buffer, needed)
End Function

Public Function TavixDescribeOpenFailure(ByVal path As String, ByVal baud As Long) As String
    Dim buffer As String, size As Long, needed As Long
    size = 256
    Do
        buffer = String$(size, vbNullChar)
        needed = Tavix_DescribeOpenFailure(path, baud, buffer, size)
        If needed <= size Then Exit Do
        size = needed
    Loop
    TavixDescribeOpenFailure = TextOf(buffer, needed)
End Function
