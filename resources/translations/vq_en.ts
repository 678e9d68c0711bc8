<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>vqplay</name>
    <message>
        <source>无效的日志文件</source>
        <translation>Invalid recording file</translation>
    </message>
    <message>
        <source>没有这个时间的录像</source>
        <translation>No recording at that time</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>No such file</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>This is a folder</translation>
    </message>
    <message>
        <source>这不是一个普通文件</source>
        <translation>This is not a regular file</translation>
    </message>
    <message>
        <source>没有读取权限</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>文件路径太长</source>
        <translation>The file path is too long</translation>
    </message>
    <message>
        <source>无法打开文件</source>
        <translation>The file cannot be opened</translation>
    </message>
    <message>
        <source>选择文件对话框</source>
        <translation>Open a recording</translation>
    </message>
    <message>
        <source>VQX Files (*.vqx)</source>
        <translation>VQX Files (*.vqx)</translation>
    </message>
    <message>
        <source>保存图片对话框</source>
        <translation>Save the picture</translation>
    </message>
    <message>
        <source>BMP Files (*.bmp)</source>
        <translation>BMP Files (*.bmp)</translation>
    </message>
    <message>
        <source>视频回放工具</source>
        <translation>Video Player</translation>
    </message>
</context>
<context>
    <name>vqrecord</name>
    <message>
        <source>创建视频捕获线程失败!</source>
        <translation>Could not start the capture thread!</translation>
    </message>
    <message>
        <source>创建视频捕获窗口失败!</source>
        <translation>Could not open the camera!</translation>
    </message>
    <message>
        <source>设置视频流回调失败!</source>
        <translation>Could not receive the camera&apos;s pictures!</translation>
    </message>
    <message>
        <source>连接摄像头失败!
</source>
        <translation>Could not connect to the camera!
</translation>
    </message>
    <message>
        <source>配置摄像头失败!</source>
        <translation>Could not set up the camera!</translation>
    </message>
    <message>
        <source>设置摄像头分辨率失败!
</source>
        <translation>Could not set the camera&apos;s resolution!
</translation>
    </message>
    <message>
        <source>获取摄像头分辨率失败!
</source>
        <translation>Could not read the camera&apos;s resolution!
</translation>
    </message>
    <message>
        <source>摄像头连接已断开,正在重新连接...</source>
        <translation>The camera is disconnected, reconnecting...</translation>
    </message>
    <message>
        <source>摄像头已重新连接</source>
        <translation>The camera is connected again</translation>
    </message>
    <message>
        <source>麦克风已断开或没有声音,以静音代替</source>
        <translation>The microphone is gone or silent: recording silence instead</translation>
    </message>
    <message>
        <source>等待移动...</source>
        <translation>Waiting for movement...</translation>
    </message>
    <message>
        <source>检测到移动,正在录像</source>
        <translation>Movement: recording</translation>
    </message>
    <message>
        <source>录像时间 %1:%2:%3</source>
        <translation>Recording %1:%2:%3</translation>
    </message>
    <message>
        <source>摄像头分辨率：%1x%2，显示分辨率：640x480 </source>
        <translation>Camera %1x%2, display 640x480 </translation>
    </message>
    <message>
        <source>录像文件写入失败!</source>
        <translation>Could not write the recording file!</translation>
    </message>
    <message>
        <source>录像中没有画面!</source>
        <translation>No picture in the recording!</translation>
    </message>
    <message>
        <source>开始记录</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>高清显示</source>
        <translation>HD view</translation>
    </message>
    <message>
        <source>普清显示</source>
        <translation>SD view</translation>
    </message>
    <message>
        <source>开始录制</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>查看文件</source>
        <translation>Show files</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>无法打开录像文件夹!</source>
        <translation>Cannot open the recordings folder!</translation>
    </message>
</context>
</TS>
